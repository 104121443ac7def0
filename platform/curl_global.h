// libcurl's global state: set up once per process, before any thread makes a transfer, and kept
// until the process ends (a clean-up while another thread still transfers would pull the state
// from under it). Does not make transfers.
// Threads: any; the program calls it from main before it starts other threads, and every user of
// libcurl calls it again first, which is then only a check.
#pragma once

// True when libcurl's global set-up succeeded; the same answer on every call.
bool curlGlobalReady();
