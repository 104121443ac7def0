#include "pages/home_page.h"

void enterHomePage(int, char**) {}
