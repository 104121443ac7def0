/*
 * Sends a request to the job for its mode, either on the caller's thread or on a detached thread
 * started for it.
 */
#include "job/job_start.h"

#include "job/best_job.h"
#include "job/job_state.h"
#include "job/mapper_job.h"
#include "job/ranked_date_job.h"
#include "platform/thread_start.h"

void runJob(const JobRequest& request) {
    switch (request.mode) {
    case JobMode::rankedDate:
        rankedDateJob(request);
        return;
    case JobMode::best:
        bestJob(request);
        return;
    case JobMode::mapper:
        mapperJob(request);
        return;
    }
}

bool startJob(const JobRequest& request) {
    // The lambda captures the request by value, so the detached thread does not depend on the
    // caller's object staying alive.
    if (startDetachedThread([request] { runJob(request); })) return true;
    refuseJobStart("无法启动下载任务");
    return false;
}
