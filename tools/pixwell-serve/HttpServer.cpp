#include "tools/pixwell-serve/HttpServer.h"

#include "tools/pixwell-serve/AuthFile.h"
#include "tools/pixwell-serve/LivePage.h"
#include "tools/host/CameraText.h"

#include <microhttpd.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <set>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr const char* Realm = "pixwell-serve";
// Control requests are answered by the main thread, which has its own
// time-outs; this only keeps a lost answer from holding a client for ever.
constexpr int ControlWaitMs = 30000;
constexpr int SweepEveryMs = 100;

enum class TResource { Page, Jpeg, Png, Stream, Status, Send, Capture, Icon };

struct TRoute {
    TResource resource = TResource::Page;
    int bandIndex = 0;
};

// Per connection, from accept to close (the library's socket context).
struct TConn {
    int fd = -1;
    std::int64_t requestStartMs = 0;
    bool requestDone = false;   // the current request arrived whole
    bool overLimit = false;
    std::list<TConn*>::iterator self;
};

// Per request (the library's request context).
struct TRequest {
    bool started = false;
    TRoute route;
    QByteArray body;
    bool bodyTooLarge = false;
    // A request suspended until something arrives.
    enum class Wait { None, Snapshot, Control } wait = Wait::None;
    std::int64_t deadlineMs = 0;
    std::uint64_t afterSeq = 0;     // Snapshot: the complete picture seen when it began waiting
    std::uint64_t controlId = 0;
    MHD_Connection* connection = nullptr;
};

bool StartsWith(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// A Host header that names this machine's loopback: a page of another name
// that resolves to 127.0.0.1 (DNS rebinding) is refused.
bool LoopbackHost(const char* host)
{
    if (!host)
        return true;   // HTTP/1.0 without Host; the library refuses that for 1.1
    std::string h(host);
    if (!h.empty() && h[0] == '[') {
        const std::size_t end = h.find(']');
        if (end == std::string::npos)
            return false;
        h = h.substr(1, end - 1);
    } else if (const std::size_t colon = h.rfind(':'); colon != std::string::npos) {
        h = h.substr(0, colon);
    }
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (h == "localhost" || h == "::1")
        return true;
    in_addr a {};
    return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

std::string Lower(const char* s)
{
    std::string out(s ? s : "");
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

bool IsLoopbackAddress(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return false;
}

struct TStream {
    THttpServer::TImpl* server = nullptr;
    MHD_Connection* connection = nullptr;
    int bandIndex = 0;
    bool completeOnly = false;
    std::shared_ptr<const TStreamFrame> frame;   // the one being sent
    std::size_t offset = 0;
    std::uint64_t seq = 0;
    std::size_t opening = 0;   // bytes of the first boundary line sent
    std::int64_t lastTakenMs = 0;   // when the library last took bytes for the client
};

struct THttpServer::TImpl {
    TServeState& state;
    THttpConfig config;
    int listenFd = -1;
    sockaddr_storage bound {};
    socklen_t boundLen = 0;
    int wakeFd = -1;
    int epollFd = -1;
    MHD_Daemon* daemon = nullptr;
    std::thread thread;
    std::atomic<bool> stopping {false};

    // Loop thread only.
    std::list<TConn*> conns;
    std::set<TStream*> streams;
    std::set<TStream*> suspendedStreams;
    std::set<TRequest*> waiting;
    std::int64_t lastSweepMs = 0;

    TImpl(TServeState& s, const THttpConfig& c) : state(s), config(c) {}

    void Wake() const
    {
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
        }
    }

    void Loop();
    void ResumeReady(bool all);
    void Sweep();

    MHD_Result Access(MHD_Connection* c, const char* url, const char* method, const char* version,
                      const char* uploadData, std::size_t* uploadSize, void** reqCls);
    MHD_Result Respond(MHD_Connection* c, TRequest* r);
    bool Route(const char* url, TRoute& route) const;
    bool Authorized(MHD_Connection* c) const;
    bool SameOrigin(MHD_Connection* c) const;

    using THeaders = std::initializer_list<std::pair<const char*, const char*>>;
    static MHD_Result Send(MHD_Connection* c, unsigned status, const QByteArray& body, const char* type,
                           THeaders extra = {});
    static MHD_Result SendText(MHD_Connection* c, unsigned status, const char* text, THeaders extra = {});
    MHD_Result SendStatus(MHD_Connection* c);
    MHD_Result StartStream(MHD_Connection* c, TRequest* r);
    MHD_Result Snapshot(MHD_Connection* c, TRequest* r, bool png);
    MHD_Result Control(MHD_Connection* c, TRequest* r);
    void Suspend(TRequest* r, TRequest::Wait wait, int ms);

    static ssize_t StreamRead(void* cls, std::uint64_t pos, char* buf, std::size_t max);
    static void StreamFree(void* cls);
};

namespace {

// On every answer: nothing is cached (pictures change), sniffed, framed or
// read by other sites.
void AddCommonHeaders(MHD_Response* resp)
{
    MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(resp, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(resp, "X-Frame-Options", "DENY");
    MHD_add_response_header(resp, "Cross-Origin-Resource-Policy", "same-origin");
    MHD_add_response_header(resp, "Cache-Control", "no-store");
}

} // namespace

MHD_Result THttpServer::TImpl::Send(MHD_Connection* c, unsigned status, const QByteArray& body, const char* type,
                                    THeaders extra)
{
    MHD_Response* resp = MHD_create_response_from_buffer(static_cast<std::size_t>(body.size()),
                                                         const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
    if (!resp)
        return MHD_NO;
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    AddCommonHeaders(resp);
    for (const auto& [name, value] : extra)
        MHD_add_response_header(resp, name, value);
    const MHD_Result r = status == MHD_HTTP_UNAUTHORIZED ? MHD_queue_basic_auth_fail_response(c, Realm, resp)
                                                         : MHD_queue_response(c, status, resp);
    MHD_destroy_response(resp);
    return r;
}

MHD_Result THttpServer::TImpl::SendText(MHD_Connection* c, unsigned status, const char* text, THeaders extra)
{
    return Send(c, status, QByteArray(text) + '\n', "text/plain; charset=utf-8", extra);
}

bool THttpServer::TImpl::Route(const char* url, TRoute& route) const
{
    std::string path(url ? url : "");
    route.bandIndex = 0;
    if (path == "/") {
        route.resource = TResource::Page;
        return true;
    }
    if (path == "/favicon.ico") {
        route.resource = TResource::Icon;
        return true;
    }
    std::string rest = path;
    if (StartsWith(path.c_str(), "/band/")) {
        std::size_t i = 6;
        int band = 0;
        while (i < path.size() && path[i] >= '0' && path[i] <= '9' && band < 100)
            band = band * 10 + (path[i++] - '0');
        if (i == 6 || i >= path.size() || path[i] != '/')
            return false;
        route.bandIndex = state.BandIndex(band);
        if (route.bandIndex < 0)
            return false;
        rest = path.substr(i);
    }
    static const struct { const char* name; TResource resource; } names[] = {
        {"/snapshot.jpg", TResource::Jpeg}, {"/snapshot.png", TResource::Png}, {"/stream.mjpg", TResource::Stream},
        {"/status.json", TResource::Status}, {"/send", TResource::Send}, {"/capture", TResource::Capture},
    };
    for (const auto& n : names)
        if (rest == n.name) {
            route.resource = n.resource;
            return true;
        }
    return false;
}

bool THttpServer::TImpl::Authorized(MHD_Connection* c) const
{
    if (!config.users)
        return true;
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    bool ok = false;
    if (user && password)
        ok = config.users->Check(user, password);
    if (password) {
        std::memset(password, 0, std::strlen(password));
        MHD_free(password);
    }
    if (user)
        MHD_free(user);
    return ok;
}

// Control requests from a browser must come from our own page: the Origin
// (sent with every cross-site POST) must name the host asked for, and the
// browser's own verdict, when it gives one, must say same-origin. Clients
// that are no browser send neither.
bool THttpServer::TImpl::SameOrigin(MHD_Connection* c) const
{
    const char* site = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Sec-Fetch-Site");
    if (site && Lower(site) != "same-origin" && Lower(site) != "none")
        return false;
    const char* origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
    if (!origin)
        return true;
    const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    return host && Lower(origin) == "http://" + Lower(host);
}

MHD_Result THttpServer::TImpl::Access(MHD_Connection* c, const char* url, const char* method, const char* version,
                                      const char* uploadData, std::size_t* uploadSize, void** reqCls)
{
    auto* r = static_cast<TRequest*>(*reqCls);
    if (!r) {
        r = new TRequest;
        r->connection = c;
        *reqCls = r;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    TConn* conn = info ? static_cast<TConn*>(info->socket_context) : nullptr;

    if (!r->started) {
        r->started = true;
        auto early = [&](unsigned status, const char* text, THeaders extra = {}) {
            if (conn)
                conn->requestDone = true;
            return SendText(c, status, text, extra);
        };
        if (conn && conn->overLimit)
            return early(MHD_HTTP_SERVICE_UNAVAILABLE, "too many clients",
                         {{"Retry-After", "5"}, {MHD_HTTP_HEADER_CONNECTION, "close"}});
        const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!host && std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0)
            return early(MHD_HTTP_BAD_REQUEST, "a Host header is required");
        if (!config.users && IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&bound))
            && !LoopbackHost(host))
            return early(MHD_HTTP_FORBIDDEN, "this server answers only to localhost");
        if (!Authorized(c))
            return early(MHD_HTTP_UNAUTHORIZED, "authentication required");
        const bool known = Route(url, r->route);
        const bool control = known && (r->route.resource == TResource::Send || r->route.resource == TResource::Capture);
        if (!known || (control && !config.allowControl))
            return early(MHD_HTTP_NOT_FOUND, "not found");
        const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0 || std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
        const bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
        if (control ? !post : !get)
            return early(MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed",
                         {{MHD_HTTP_HEADER_ALLOW, control ? "POST" : "GET, HEAD"}});
        if (control && !SameOrigin(c))
            return early(MHD_HTTP_FORBIDDEN, "cross-site request refused");
        if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(length, &end, 10);
            if (errno != 0 || end == length || *end != '\0' || n > MaxBodyBytes)
                return early(MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
        }
        return MHD_YES;   // the body, if any, comes next
    }

    if (*uploadSize != 0) {
        if (r->body.size() + static_cast<qsizetype>(*uploadSize) > static_cast<qsizetype>(MaxBodyBytes))
            r->bodyTooLarge = true;   // chunked bodies announce no length
        else
            r->body.append(uploadData, static_cast<qsizetype>(*uploadSize));
        *uploadSize = 0;
        return MHD_YES;
    }
    if (conn)
        conn->requestDone = true;
    return Respond(c, r);
}

void THttpServer::TImpl::Suspend(TRequest* r, TRequest::Wait wait, int ms)
{
    r->wait = wait;
    r->deadlineMs = SteadyMs() + ms;
    waiting.insert(r);
    MHD_suspend_connection(r->connection);
}

MHD_Result THttpServer::TImpl::Respond(MHD_Connection* c, TRequest* r)
{
    if (r->bodyTooLarge)
        return SendText(c, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
    switch (r->route.resource) {
    case TResource::Page: {
        MHD_Response* resp = MHD_create_response_from_buffer(static_cast<std::size_t>(LivePageHtml().size()),
                                                             const_cast<char*>(LivePageHtml().constData()),
                                                             MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
        MHD_add_response_header(resp, "Content-Security-Policy", LivePagePolicy().constData());
        AddCommonHeaders(resp);
        const MHD_Result res = MHD_queue_response(c, MHD_HTTP_OK, resp);
        MHD_destroy_response(resp);
        return res;
    }
    case TResource::Icon:
        return Send(c, MHD_HTTP_NO_CONTENT, {}, "image/x-icon");
    case TResource::Status:
        return SendStatus(c);
    case TResource::Jpeg:
    case TResource::Png:
        return Snapshot(c, r, r->route.resource == TResource::Png);
    case TResource::Stream:
        return StartStream(c, r);
    case TResource::Send:
    case TResource::Capture:
        return Control(c, r);
    }
    return SendText(c, MHD_HTTP_NOT_FOUND, "not found");
}

MHD_Result THttpServer::TImpl::SendStatus(MHD_Connection* c)
{
    // The main thread's status lacks what only this thread knows.
    const std::shared_ptr<const QByteArray> status = state.Status();
    QByteArray json = "{\"clients\":" + QByteArray::number(state.connections.load())
                      + ",\"streams\":" + QByteArray::number(state.streamClients.load());
    json += status->size() > 2 ? "," + status->mid(1) : QByteArray("}");
    return Send(c, MHD_HTTP_OK, json, "application/json");
}

MHD_Result THttpServer::TImpl::Snapshot(MHD_Connection* c, TRequest* r, bool png)
{
    state.lastSnapshotMs = SteadyMs();
    const TBandView view = state.Band(r->route.bandIndex);
    const std::uint64_t seq = view.complete ? view.complete->seq : 0;
    if (r->wait == TRequest::Wait::None) {
        // Before the first picture, or on demand (where the last one may be
        // old), a snapshot waits for the next complete picture.
        if (!view.files || (config.onDemand && SteadyMs() - view.files->steadyMs > config.intervalMs)) {
            r->afterSeq = seq;
            Suspend(r, TRequest::Wait::Snapshot, SnapshotWaitMs);
            return MHD_YES;
        }
    }
    r->wait = TRequest::Wait::None;
    if (!view.files)
        return SendText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "no picture yet", {{"Retry-After", "2"}});
    // The response holds the immutable picture until it is sent.
    auto* hold = new std::shared_ptr<const TPictureFiles>(view.files);
    const QByteArray& bytes = png ? (*hold)->png : (*hold)->jpeg;
    MHD_Response* resp = MHD_create_response_from_buffer_with_free_callback_cls(
        static_cast<std::size_t>(bytes.size()), const_cast<char*>(bytes.constData()),   // only read
        [](void* cls) { delete static_cast<std::shared_ptr<const TPictureFiles>*>(cls); }, hold);
    if (!resp) {
        delete hold;
        return MHD_NO;
    }
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, png ? "image/png" : "image/jpeg");
    MHD_add_response_header(resp, "X-Picture-Serial", QByteArray::number(view.files->serial).constData());
    AddCommonHeaders(resp);
    const MHD_Result res = MHD_queue_response(c, MHD_HTTP_OK, resp);
    MHD_destroy_response(resp);
    return res;
}

MHD_Result THttpServer::TImpl::Control(MHD_Connection* c, TRequest* r)
{
    if (r->wait == TRequest::Wait::Control) {
        r->wait = TRequest::Wait::None;
        std::optional<TControlAnswer> a = state.TakeAnswer(r->controlId);
        if (!a)
            return SendText(c, stopping ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_GATEWAY_TIMEOUT, "no answer from the camera side");
        return Send(c, static_cast<unsigned>(a->httpStatus), a->json, "application/json");
    }
    static std::atomic<std::uint64_t> nextId {1};
    TControlRequest req;
    req.bandIndex = r->route.bandIndex;
    req.id = nextId++;
    if (r->route.resource == TResource::Send) {
        // The text as it stands; a text the camera cannot take whole is not sent at all.
        const TCameraText checked = CheckCameraTextUtf8(r->body);
        if (!checked)
            return SendText(c, checked.problem == TCameraText::TProblem::TooLong ? MHD_HTTP_CONTENT_TOO_LARGE : MHD_HTTP_BAD_REQUEST,
                            checked.error.toUtf8().constData());
        req.kind = TControlRequest::Kind::Send;
        req.text = QString::fromUtf8(r->body);
    } else {
        req.kind = TControlRequest::Kind::Capture;
    }
    r->controlId = req.id;
    Suspend(r, TRequest::Wait::Control, ControlWaitMs);
    state.Request(std::move(req));
    return MHD_YES;
}

MHD_Result THttpServer::TImpl::StartStream(MHD_Connection* c, TRequest* r)
{
    auto* s = new TStream;
    s->server = this;
    s->connection = c;
    s->bandIndex = r->route.bandIndex;
    const char* complete = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "complete");
    s->completeOnly = complete && std::strcmp(complete, "1") == 0;
    s->lastTakenMs = SteadyMs();
    MHD_Response* resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &StreamRead, s, &StreamFree);
    if (!resp) {
        delete s;
        return MHD_NO;
    }
    ++state.streamClients;
    streams.insert(s);
    // Plain HTTP/1.0 framing, no chunks: what every MJPEG reader expects.
    MHD_set_response_options(resp, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    const std::string type = std::string("multipart/x-mixed-replace; boundary=") + MjpegBoundary;
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    MHD_add_response_header(resp, "Pragma", "no-cache");
    AddCommonHeaders(resp);
    const MHD_Result res = MHD_queue_response(c, MHD_HTTP_OK, resp);
    MHD_destroy_response(resp);
    return res;
}

ssize_t THttpServer::TImpl::StreamRead(void* cls, std::uint64_t, char* buf, std::size_t max)
{
    auto* s = static_cast<TStream*>(cls);
    TImpl* self = s->server;
    if (self->stopping)
        return MHD_CONTENT_READER_END_OF_STREAM;
    s->lastTakenMs = SteadyMs();
    static const QByteArray first = StreamOpening();
    if (s->opening < static_cast<std::size_t>(first.size())) {
        const std::size_t n = std::min(static_cast<std::size_t>(first.size()) - s->opening, max);
        std::memcpy(buf, first.data() + s->opening, n);
        s->opening += n;
        return static_cast<ssize_t>(n);
    }
    if (!s->frame || s->offset >= static_cast<std::size_t>(s->frame->part.size())) {
        // The newest frame only: a client that was slow skips what it missed.
        const TBandView view = self->state.Band(s->bandIndex);
        std::shared_ptr<const TStreamFrame> next = s->completeOnly ? view.complete : view.live;
        if (!next || (s->frame && next->seq == s->seq)) {
            // The library sends a response of open length with MSG_MORE, so
            // the end of the last frame would wait in the kernel for more;
            // uncorking pushes it out now.
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(s->connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
                const int off = 0;
                ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
            }
            self->suspendedStreams.insert(s);
            MHD_suspend_connection(s->connection);
            return 0;
        }
        s->frame = std::move(next);
        s->seq = s->frame->seq;
        s->offset = 0;
    }
    const std::size_t left = static_cast<std::size_t>(s->frame->part.size()) - s->offset;
    const std::size_t n = std::min(left, max);
    std::memcpy(buf, s->frame->part.constData() + s->offset, n);
    s->offset += n;
    return static_cast<ssize_t>(n);
}

void THttpServer::TImpl::StreamFree(void* cls)
{
    auto* s = static_cast<TStream*>(cls);
    s->server->streams.erase(s);
    s->server->suspendedStreams.erase(s);
    --s->server->state.streamClients;
    delete s;
}

void THttpServer::TImpl::ResumeReady(bool all)
{
    const std::size_t bands = state.Bands().size();
    std::vector<TBandView> views(bands);
    for (std::size_t i = 0; i < bands; ++i)
        views[i] = state.Band(static_cast<int>(i));
    for (auto it = suspendedStreams.begin(); it != suspendedStreams.end();) {
        TStream* s = *it;
        const auto& next = s->completeOnly ? views[s->bandIndex].complete : views[s->bandIndex].live;
        if (all || (next && (!s->frame || next->seq != s->seq))) {
            it = suspendedStreams.erase(it);
            MHD_resume_connection(s->connection);
        } else {
            ++it;
        }
    }
    const std::int64_t now = SteadyMs();
    for (auto it = waiting.begin(); it != waiting.end();) {
        TRequest* r = *it;
        bool ready = all || now >= r->deadlineMs;
        if (!ready && r->wait == TRequest::Wait::Snapshot) {
            const auto& c = views[r->route.bandIndex].complete;
            ready = c && c->seq != r->afterSeq;
        } else if (!ready && r->wait == TRequest::Wait::Control) {
            ready = state.HasAnswer(r->controlId);
        }
        if (ready) {
            it = waiting.erase(it);
            MHD_resume_connection(r->connection);
        } else {
            ++it;
        }
    }
}

void THttpServer::TImpl::Sweep()
{
    const std::int64_t now = SteadyMs();
    if (now - lastSweepMs < SweepEveryMs)
        return;
    lastSweepMs = now;
    for (TConn* conn : conns)
        if (!conn->requestDone && now - conn->requestStartMs > RequestTimeoutMs && conn->fd >= 0) {
            // The library closes it at its next turn; the descriptor stays
            // its own until then, so it cannot have been reused.
            ::shutdown(conn->fd, SHUT_RDWR);
            conn->requestDone = true;
        }
    // A stream whose client takes nothing: the library's own time-out starts
    // again with every resume, so a stalled reader is noticed here. One that
    // waits for the next picture (suspended) is not stalled.
    for (TStream* s : streams)
        if (!suspendedStreams.count(s) && now - s->lastTakenMs > static_cast<std::int64_t>(IdleTimeoutS) * 1000)
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(s->connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
                ::shutdown(info->connect_fd, SHUT_RDWR);
                s->lastTakenMs = now;   // once
            }
}

void THttpServer::TImpl::Loop()
{
    epoll_event ev[8];
    while (!stopping) {
        MHD_UNSIGNED_LONG_LONG mhdTimeout = 0;
        int timeout = MHD_get_timeout(daemon, &mhdTimeout) == MHD_YES
                          ? static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(mhdTimeout, 1000))
                          : 1000;
        if (!waiting.empty() || !conns.empty())
            timeout = std::min(timeout, SweepEveryMs);
        const int n = ::epoll_wait(epollFd, ev, 8, timeout);
        bool published = false;
        for (int i = 0; i < n; ++i)
            if (ev[i].data.fd == wakeFd) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
                published = true;
            }
        // Waiting clients are looked at when something was published, and
        // at the sweep's pace for their deadlines; not for every socket event.
        const std::int64_t now = SteadyMs();
        if (published || now - lastSweepMs >= SweepEveryMs)
            ResumeReady(false);
        MHD_run(daemon);
        Sweep();
    }
    // Every suspended connection must be back before the library stops.
    for (int round = 0; round < 20 && (!suspendedStreams.empty() || !waiting.empty() || !conns.empty()); ++round) {
        ResumeReady(true);
        MHD_run(daemon);
        ::epoll_wait(epollFd, ev, 8, 10);
    }
    ResumeReady(true);
    MHD_run(daemon);
}

THttpServer::THttpServer(TServeState& state, const THttpConfig& config)
    : FImpl(std::make_unique<TImpl>(state, config))
{
}

THttpServer::~THttpServer()
{
    Stop();
    if (FImpl->listenFd >= 0 && !FImpl->daemon)
        ::close(FImpl->listenFd);
}

bool THttpServer::Listen(const QString& host, int port, QString& error)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* list = nullptr;
    const QByteArray name = host.toUtf8();
    const QByteArray service = QByteArray::number(port);
    if (const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &list); rc != 0) {
        error = QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(gai_strerror(rc)));
        return false;
    }
    int lastErrno = 0;
    for (addrinfo* a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6)
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
            FImpl->listenFd = fd;
            FImpl->boundLen = sizeof FImpl->bound;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&FImpl->bound), &FImpl->boundLen);
            break;
        }
        lastErrno = errno;
        ::close(fd);
    }
    ::freeaddrinfo(list);
    if (FImpl->listenFd < 0) {
        error = QStringLiteral("cannot listen on %1:%2: %3").arg(host).arg(port).arg(QString::fromLocal8Bit(std::strerror(lastErrno)));
        return false;
    }
    return true;
}

bool THttpServer::Loopback() const
{
    return FImpl->listenFd >= 0 && IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&FImpl->bound));
}

QString THttpServer::Url() const
{
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    const sockaddr* a = reinterpret_cast<const sockaddr*>(&FImpl->bound);
    if (a->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        port = ntohs(v4->sin_port);
        return QStringLiteral("http://%1:%2/").arg(QLatin1String(host)).arg(port);
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(a);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    port = ntohs(v6->sin6_port);
    return QStringLiteral("http://[%1]:%2/").arg(QLatin1String(host)).arg(port);
}

bool THttpServer::Start(QString& error)
{
    TImpl* d = FImpl.get();
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (d->wakeFd < 0 || d->epollFd < 0) {
        error = QStringLiteral("cannot set up the server loop: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (qEnvironmentVariableIsSet("PIXWELL_SERVE_DEBUG"))
        flags |= MHD_USE_ERROR_LOG;
    if (d->bound.ss_family == AF_INET6)
        flags |= MHD_USE_IPv6;
    auto access = [](void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                     const char* upload, std::size_t* uploadSize, void** reqCls) {
        return static_cast<TImpl*>(cls)->Access(c, url, method, version, upload, uploadSize, reqCls);
    };
    // %00 stays as it is: a NUL would cut the path short ("/snapshot.png%00.txt").
    auto unescape = [](void*, MHD_Connection*, char* text) -> std::size_t {
        auto hex = [](char ch) {
            return ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
        };
        char* out = text;
        for (const char* in = text; *in;) {
            const int hi = in[0] == '%' ? hex(in[1]) : -1;
            const int lo = hi >= 0 ? hex(in[2]) : -1;
            if (lo >= 0 && (hi | lo) != 0) {
                *out++ = static_cast<char>(hi * 16 + lo);
                in += 3;
            } else {
                *out++ = *in++;
            }
        }
        *out = '\0';
        return static_cast<std::size_t>(out - text);
    };
    using UnescapeFn = std::size_t (*)(void*, MHD_Connection*, char*);
    auto completed = [](void* cls, MHD_Connection* c, void** reqCls, MHD_RequestTerminationCode) {
        auto* self = static_cast<TImpl*>(cls);
        auto* r = static_cast<TRequest*>(*reqCls);
        if (r) {
            self->waiting.erase(r);
            delete r;
            *reqCls = nullptr;
        }
        // A kept-alive connection's next request has its own time.
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        if (info && info->socket_context) {
            auto* conn = static_cast<TConn*>(info->socket_context);
            conn->requestDone = false;
            conn->requestStartMs = SteadyMs();
        }
    };
    auto notify = [](void* cls, MHD_Connection* c, void** socketCtx, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<TImpl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* conn = new TConn;
            const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            conn->fd = info ? info->connect_fd : -1;
            conn->requestStartMs = SteadyMs();
            conn->overLimit = ++self->state.connections > self->config.maxClients;
            self->conns.push_front(conn);
            conn->self = self->conns.begin();
            *socketCtx = conn;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketCtx) {
            auto* conn = static_cast<TConn*>(*socketCtx);
            self->conns.erase(conn->self);
            --self->state.connections;
            delete conn;
            *socketCtx = nullptr;
        }
    };
    using AccessFn = MHD_Result (*)(void*, MHD_Connection*, const char*, const char*, const char*, const char*,
                                    std::size_t*, void**);
    using CompletedFn = void (*)(void*, MHD_Connection*, void**, MHD_RequestTerminationCode);
    using NotifyFn = void (*)(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode);
    d->daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, static_cast<AccessFn>(access), d,
        MHD_OPTION_LISTEN_SOCKET, d->listenFd,
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(IdleTimeoutS),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(ConnectionMemory),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(d->config.maxClients + 16),
        MHD_OPTION_NOTIFY_COMPLETED, static_cast<CompletedFn>(completed), d,
        MHD_OPTION_NOTIFY_CONNECTION, static_cast<NotifyFn>(notify), d,
        MHD_OPTION_UNESCAPE_CALLBACK, static_cast<UnescapeFn>(unescape), nullptr,
        MHD_OPTION_END);
    if (!d->daemon) {
        error = QStringLiteral("the HTTP library did not start");
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d->daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (!info) {
        error = QStringLiteral("the HTTP library has no epoll loop");
        return false;
    }
    epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.fd = info->epoll_fd;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, info->epoll_fd, &ev);
    ev.data.fd = d->wakeFd;
    ::epoll_ctl(d->epollFd, EPOLL_CTL_ADD, d->wakeFd, &ev);
    d->state.SetWake([d] { d->Wake(); });
    d->thread = std::thread([d] { d->Loop(); });
    return true;
}

void THttpServer::Stop()
{
    TImpl* d = FImpl.get();
    if (d->thread.joinable()) {
        d->stopping = true;
        d->Wake();
        d->thread.join();
    }
    if (d->daemon) {
        MHD_stop_daemon(d->daemon);
        d->daemon = nullptr;
        d->listenFd = -1;   // the library closed it
    }
    d->state.SetWake(nullptr);
    if (d->epollFd >= 0)
        ::close(d->epollFd);
    if (d->wakeFd >= 0)
        ::close(d->wakeFd);
    d->epollFd = d->wakeFd = -1;
}
