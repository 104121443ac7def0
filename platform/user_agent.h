// The agent string every request of the program carries: the tool's name and version, so that a
// mirror's operator can tell it apart (and reach its authors) in the logs. Text only.
// Threads: any.
#pragma once

// "VantorMapsDownloader/<major>.<minor>" of the project's version.
const char* programUserAgent();
