// Where a job begins: the request the pages built goes to the job of its mode, on a thread of its own.
// Threads: startJob from any thread (the start Button's callback); runJob on the thread it runs the job on.
#pragma once

#include "job/job_request.h"

// Starts the request's job on a thread of its own. False when no thread could be started: the
// job state then says so ("无法启动下载任务") and has ended, so the window offers the way home.
bool startJob(const JobRequest& request);

// Runs the request's job on the calling thread (tests, the benchmark); one job at a time.
void runJob(const JobRequest& request);
