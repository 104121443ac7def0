// The faults of faults.h carried out on an HTTP answer: the pages a status or HTML fault sends, and the
// body plan of a fault that sends a body. Which fault applies is the fault book's decision.
// Threads: any server thread.
#pragma once

#include "local_mirror/body_sender.h"
#include "local_mirror/faults.h"

#include <httplib.h>

#include <memory>
#include <string>

// A small HTML page for an error status, as a web server would send.
std::string statusPage(int status);

// The part of a fault that every server carries out alike: its name goes to the log line, its Retry-After
// to the headers, and a status or HTML fault answers with its page. True when that page is the answer.
bool answerWithFaultPage(const FaultRule& rule, httplib::Response& res);

// How all of `data` goes out on the request's connection under the rule's fault: where it stalls, how much
// of it is sent and how it ends, its pace, and (packages only) the framing the fault asks for.
BodyPlan faultBodyPlan(const FaultRule& rule, std::shared_ptr<const std::string> data,
                       const httplib::Request& req, Framing& framing);
