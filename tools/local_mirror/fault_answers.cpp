/*
 * Turns a fault rule chosen elsewhere into an HTTP answer. answerWithFaultPage does the part every
 * server shares: it records the fault's name in the request trace and adds Retry-After. For status
 * and HTML faults it also fills in the page, and for any other kind it returns false so the caller
 * goes on to send a body. faultBodyPlan then describes how that body leaves the connection, and it
 * sets the framing the caller must use.
 */
#include "local_mirror/fault_answers.h"

namespace {

// Known statuses get their own phrase; any other falls back by class, so 599 gives "Server Error"
// and 422 gives "Error".
const char* reasonPhrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    case 418:
        return "I'm a teapot";
    case 429:
        return "Too Many Requests";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Temporarily Unavailable";
    case 504:
        return "Gateway Time-out";
    default:
        return status >= 500 ? "Server Error" : "Error";
    }
}

// The one fixed body every HTML fault sends, whatever status it carries.
const char htmlErrorPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Service temporarily unavailable"
    "</title></head><body><h1>Oops! Something went wrong.</h1><p>The server is under maintenance, please try "
    "again"
    " later.</p></body></html>\n";

} // namespace

std::string statusPage(int status) {
    const std::string line = std::to_string(status) + " " + reasonPhrase(status);
    return "<!DOCTYPE html>\n<html><head><title>" + line + "</title></head><body><center><h1>" + line +
           "</h1></center><hr><center>nginx</center></body></html>\n";
}

// Only None skips the trace, so a stall or reset rule is logged here even though this returns
// false for it; a negative retryAfter sends no header.
bool answerWithFaultPage(const FaultRule& rule, httplib::Response& res) {
    if (rule.kind != FaultKind::None) requestTrace().fault = rule.name;
    if (rule.retryAfter >= 0) res.set_header("Retry-After", std::to_string(rule.retryAfter));
    switch (rule.kind) {
    case FaultKind::Status:
        // A status of 0 means the rule gave none: status faults fall back to 500, HTML faults to
        // 200, an error page behind a success code.
        res.status = rule.status ? rule.status : 500;
        res.set_content(statusPage(res.status), "text/html");
        return true;
    case FaultKind::Html:
        res.status = rule.status ? rule.status : 200;
        res.set_content(htmlErrorPage, "text/html; charset=utf-8");
        return true;
    default:
        return false;
    }
}

// `data` must not be null, since its size is read at once; by default the whole of it goes out
// with a Content-Length.
BodyPlan faultBodyPlan(const FaultRule& rule, std::shared_ptr<const std::string> data,
                       const httplib::Request& req, Framing& framing) {
    BodyPlan plan;
    plan.data = std::move(data);
    plan.sendBytes = plan.data->size();
    plan.bytesPerSecond = rule.bytesPerSecond;
    plan.localPort = req.local_port;
    plan.remotePort = req.remote_port;
    framing = Framing::Length;
    switch (rule.kind) {
    case FaultKind::Stall:
        plan.stallAt = rule.afterBytes;
        plan.stallSeconds = rule.seconds;
        break;
    case FaultKind::Reset:
        // Reset sends at most afterBytes: after_bytes 1000 on a 4096-byte body sends 1000 bytes
        // and then resets; a larger value sends the whole body before the reset.
        plan.sendBytes = std::min<uint64_t>(rule.afterBytes, plan.sendBytes);
        plan.end = BodyPlan::End::Reset;
        break;
    case FaultKind::Short:
        // The clamp keeps the subtraction from wrapping: missing_bytes 100 of 4096 sends 3996 then
        // closes, while 5000 sends nothing.
        plan.sendBytes -= std::min<uint64_t>(rule.missingBytes, plan.sendBytes);
        plan.end = BodyPlan::End::Close;
        break;
    case FaultKind::Chunked:
        framing = Framing::Chunked;
        break;
    case FaultKind::NoLength:
        framing = Framing::Close;
        break;
    default:
        break;
    }
    return plan;
}
