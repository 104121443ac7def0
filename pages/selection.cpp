/*
 * Defines the one shared Selection; {} starts each number at zero.
 */
#include "pages/selection.h"

Selection selection = {};
