#include "listing/ranked_date_job.h"

#include "pages/home_page.h"

void startRankedDateJob(WidgetId, int32_t, int32_t) { clearPage(); }
