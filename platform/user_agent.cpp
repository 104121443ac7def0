#include "platform/user_agent.h"

// The build passes the project's version; a build without it still names the tool.
#ifndef VANTOR_VERSION_TEXT
#define VANTOR_VERSION_TEXT "3.1"
#endif

const char* programUserAgent() {
    return "VantorMapsDownloader/" VANTOR_VERSION_TEXT;
}
