#include "tools/pixwell-serve/HttpServer.h"

#include "tools/pixwell-serve/AuthFile.h"
#include "tools/pixwell-serve/LivePage.h"
#include "tools/host/CameraText.h"

#include <microhttpd.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr const char* Realm = "pixwell-serve";
// Control requests are answered by the main thread, which has its own
// time-outs; this only keeps a lost answer from holding a client for ever.
constexpr int ControlWaitMs = 30000;
// A password check that has not come back by then is a failure.
constexpr int AuthWaitMs = 10000;
// The watcher's pace for deadlines.
constexpr int WatchEveryMs = 100;
// After a wrong password, the next check for that address waits this long
// per failure in a row, up to the cap: guessing slows down, a typo costs a
// second.
constexpr int BackoffStepMs = 1000;
constexpr int BackoffMaxMs = 10000;
constexpr std::size_t MaxRememberedAddresses = 4096;

enum class TResource { Page, Jpeg, Png, Stream, Status, Send, Capture, Icon };

struct TRoute {
    TResource resource = TResource::Page;
    int bandIndex = 0;
};

// Per connection, from accept to close (the library's socket context).
// Shared with the watcher under the server's mutex.
struct TConn {
    int fd = -1;
    std::int64_t requestStartMs = 0;
    bool requestDone = false;   // the current request arrived whole
    bool overLimit = false;
    std::string address;        // the peer's address, for the password back-off
    std::list<TConn*>::iterator self;
};

// A password to check off the library's thread.
struct TAuthJob {
    std::string user;
    std::string password;
    std::string address;
    std::int64_t notBeforeMs = 0;
    bool ok = false;
    struct TRequest* request = nullptr;   // null once the request has ended; under the mutex
};

// Per request (the library's request context), from the request line on.
struct TRequest {
    bool started = false;
    bool checked = false;       // everything before the body checked
    std::size_t rawUriBytes = 0;   // the request target as it came, up to a NUL
    const char* rawUri = nullptr;
    TRoute route;
    QByteArray body;
    bool bodyTooLarge = false;
    // A request suspended until something arrives. Under the mutex.
    enum class Wait { None, Snapshot, Control, Auth } wait = Wait::None;
    std::int64_t deadlineMs = 0;
    std::uint64_t afterSeq = 0;     // Snapshot: the complete picture seen when it began waiting
    std::shared_ptr<TControlTicket> ticket;
    std::shared_ptr<TAuthJob> auth;
    bool gone = false;              // the client hung up while it waited
    bool stopAnswer = false;        // resumed by Stop: answered 503
    int fd = -1;
    MHD_Connection* connection = nullptr;
    TConn* conn = nullptr;
};

bool StartsWith(const char* s, const char* prefix)
{
    return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

std::string Lower(const char* s)
{
    std::string out(s ? s : "");
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The host part of a Host header, lower case, without port or brackets;
// empty when malformed.
std::string HostName(const char* host)
{
    std::string h = Lower(host);
    if (!h.empty() && h[0] == '[') {
        const std::size_t end = h.find(']');
        if (end == std::string::npos)
            return {};
        return h.substr(1, end - 1);
    }
    if (const std::size_t colon = h.rfind(':'); colon != std::string::npos)
        h = h.substr(0, colon);
    return h;
}

bool IpLiteral(const std::string& h)
{
    in_addr a {};
    in6_addr a6 {};
    return inet_pton(AF_INET, h.c_str(), &a) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// A Host header that names this machine's loopback: a page of another name
// that resolves to 127.0.0.1 (DNS rebinding) is refused.
bool LoopbackHost(const std::string& h)
{
    if (h == "localhost" || h == "::1")
        return true;
    in_addr a {};
    return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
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
    int fd = -1;
    int bandIndex = 0;
    bool completeOnly = false;
    bool gone = false;   // the client hung up while it waited; under the mutex
    std::shared_ptr<const TStreamFrame> frame;   // the one being sent
    std::size_t offset = 0;
    std::uint64_t seq = 0;
    std::size_t opening = 0;   // bytes of the first boundary line sent
};

struct THttpServer::TImpl {
    TServeState& state;
    THttpConfig config;
    int listenFd = -1;
    sockaddr_storage bound {};
    socklen_t boundLen = 0;
    MHD_Daemon* daemon = nullptr;
    std::atomic<bool> stopping {false};

    // Shared by the library's thread, the main thread (which resumes what
    // its publishing made ready), the watcher and the password checker.
    std::mutex mutex;
    std::condition_variable changed;
    std::list<TConn*> conns;
    std::set<TStream*> streams;
    std::set<TStream*> suspendedStreams;
    std::set<TRequest*> waiting;
    int stopAnswers = 0;   // waiting requests resumed by Stop, not yet answered
    struct TFailures {
        int count = 0;
        std::int64_t nextMs = 0;   // the next check for the address, not before
    };
    std::map<std::string, TFailures> failures;   // by peer address
    std::deque<std::shared_ptr<TAuthJob>> authJobs;
    bool quit = false;   // the helper threads end
    // The library has no timer for suspended connections (they "will not
    // time out" and it "will not detect disconnects"), and its time-out
    // starts again with every byte, so a request trickled in never ends:
    // the watcher keeps the deadlines and looks for hung-up waiters.
    std::thread watcher;
    // A good password hash is slow on purpose; checking one on the library's
    // thread would stall every stream.
    std::thread checker;

    TImpl(TServeState& s, const THttpConfig& c) : state(s), config(c) {}

    void Watch();
    void CheckPasswords();
    // Mutex held.
    // Takes what is ready (all: everything, for Stop) out of the waiting
    // sets; the caller resumes the connections after letting the mutex go,
    // so the library's thread is not held up meanwhile. A connection taken
    // out is still suspended, so no one else can resume or free it.
    std::vector<MHD_Connection*> TakeReady(bool all);
    static void Resume(const std::vector<MHD_Connection*>& connections);
    void ResumeRequest(TRequest* r);

    MHD_Result Access(MHD_Connection* c, const char* url, const char* method, const char* version,
                      const char* uploadData, std::size_t* uploadSize, void** reqCls);
    MHD_Result Respond(MHD_Connection* c, TRequest* r);
    bool Route(const char* url, TRoute& route) const;
    bool HostAllowed(const char* host) const;
    bool SameOrigin(MHD_Connection* c) const;
    // The --allow-embed origin the request comes from (its Origin, or its
    // Referer's origin when it has none); empty for any other.
    QByteArray EmbedOrigin(MHD_Connection* c) const;
    // A picture's answer to an allowed embedding page: readable and framable there.
    void AllowEmbedding(MHD_Connection* c, MHD_Response* resp) const;
    // Refused framing (several lengths or Hosts, a length beside chunks, a
    // NUL in the target); null when sound.
    const char* BadFraming(MHD_Connection* c, const TRequest* r, const char* version) const;

    using THeaders = std::initializer_list<std::pair<const char*, const char*>>;
    static MHD_Result Send(MHD_Connection* c, unsigned status, const QByteArray& body, const char* type,
                           THeaders extra = {});
    static MHD_Result SendText(MHD_Connection* c, unsigned status, const char* text, THeaders extra = {});
    MHD_Result SendStatus(MHD_Connection* c);
    MHD_Result StartStream(MHD_Connection* c, TRequest* r);
    MHD_Result Snapshot(MHD_Connection* c, TRequest* r, bool png);
    MHD_Result Control(MHD_Connection* c, TRequest* r);
    // False when stopping (nothing may be suspended then).
    bool Suspend(TRequest* r, TRequest::Wait wait, int ms);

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

// Basic credentials, the scheme in any case; false when absent or malformed
// (no colon, bad Base64, a NUL that would cut the name or password short).
bool BasicCredentials(MHD_Connection* c, std::string& user, std::string& password)
{
    const char* header = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    if (!header || Lower(header).rfind("basic ", 0) != 0)
        return false;
    const QByteArray encoded = QByteArray(header + 6).trimmed();
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.contains('\0'))
        return false;
    const qsizetype colon = decoded.decoded.indexOf(':');
    if (colon < 0)
        return false;
    user = decoded.decoded.left(colon).toStdString();
    password = decoded.decoded.mid(colon + 1).toStdString();
    QByteArray wipe = decoded.decoded;
    wipe.fill('\0');
    return true;
}

void Wipe(std::string& s)
{
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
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
        {"/", TResource::Page},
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

// Without users anyone who can reach the server is served, so the Host must
// be one no other site can put a page under (DNS rebinding): on loopback
// only loopback names; elsewhere an IP literal, localhost or a name allowed
// on purpose.
bool THttpServer::TImpl::HostAllowed(const char* host) const
{
    if (config.users)
        return true;
    if (!host)
        return true;   // HTTP/1.0 without Host; the library refuses that for 1.1
    const std::string h = HostName(host);
    for (const QString& name : config.allowHosts)
        if (h == name.toLower().toStdString())
            return true;
    if (IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&bound)))
        return LoopbackHost(h);
    return h == "localhost" || IpLiteral(h);
}

// Control requests from a browser must come from our own page: the Origin
// (sent with every cross-site POST) must name the host asked for, and the
// browser's own verdict, when it gives one, must say same-origin. Clients
// that are no browser send neither.
QByteArray THttpServer::TImpl::EmbedOrigin(MHD_Connection* c) const
{
    if (config.embedOrigins.isEmpty())
        return {};
    QByteArray origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
    if (origin.isEmpty()) {
        // An <img> sends no Origin; its Referer carries at least the origin.
        const QByteArray referer = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Referer");
        const qsizetype scheme = referer.indexOf("://");
        if (scheme < 0)
            return {};
        const qsizetype path = referer.indexOf('/', scheme + 3);
        origin = path < 0 ? referer : referer.left(path);
    }
    origin = origin.toLower();
    return config.embedOrigins.contains(QString::fromLatin1(origin)) ? origin : QByteArray();
}

void THttpServer::TImpl::AllowEmbedding(MHD_Connection* c, MHD_Response* resp) const
{
    const QByteArray origin = EmbedOrigin(c);
    if (origin.isEmpty())
        return;
    MHD_del_response_header(resp, "Cross-Origin-Resource-Policy", "same-origin");
    MHD_add_response_header(resp, "Cross-Origin-Resource-Policy", "cross-origin");
    MHD_del_response_header(resp, "X-Frame-Options", "DENY");
    MHD_add_response_header(resp, "Content-Security-Policy", ("frame-ancestors 'self' " + origin).constData());
    MHD_add_response_header(resp, "Access-Control-Allow-Origin", origin.constData());
    MHD_add_response_header(resp, "Vary", "Origin, Referer");
}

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

const char* THttpServer::TImpl::BadFraming(MHD_Connection* c, const TRequest* r, const char* version) const
{
    // The library ends the target with a NUL right before the version, so
    // a target that ends earlier held a NUL of its own.
    if (r->rawUri && version && *version && version != r->rawUri + r->rawUriBytes + 1)
        return "a NUL in the request target";
    struct TCount {
        int host = 0, length = 0, chunked = 0;
        std::size_t bytes = 0;
    } n;
    MHD_get_connection_values(c, MHD_HEADER_KIND, [](void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* n = static_cast<TCount*>(cls);
        n->host += !strcasecmp(key, MHD_HTTP_HEADER_HOST);
        n->length += !strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH);
        n->chunked += !strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING);
        n->bytes += std::strlen(key) + std::strlen(value ? value : "") + 4;
        return MHD_YES;
    }, &n);
    if (n.bytes + r->rawUriBytes > MaxHeaderBytes)
        return "";   // too large, not malformed
    if (n.host > 1)
        return "more than one Host header";
    if (n.length > 1)
        return "more than one Content-Length header";
    if (n.length && n.chunked)
        return "Content-Length together with Transfer-Encoding";
    if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        if (!*length || std::strspn(length, "0123456789") != std::strlen(length))
            return "Content-Length is not a number";
    }
    return nullptr;
}

MHD_Result THttpServer::TImpl::Access(MHD_Connection* c, const char* url, const char* method, const char* version,
                                      const char* uploadData, std::size_t* uploadSize, void** reqCls)
{
    auto* r = static_cast<TRequest*>(*reqCls);
    if (!r) {
        r = new TRequest;
        *reqCls = r;
    }
    r->connection = c;
    if (!r->conn) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        r->conn = info ? static_cast<TConn*>(info->socket_context) : nullptr;
        r->fd = r->conn ? r->conn->fd : -1;
    }
    TConn* conn = r->conn;
    auto early = [&](unsigned status, const char* text, THeaders extra = {}) {
        if (conn) {
            std::lock_guard lock(mutex);
            conn->requestDone = true;
        }
        return SendText(c, status, text, extra);
    };

    if (!r->started) {
        r->started = true;
        if (conn && conn->overLimit)
            return early(MHD_HTTP_SERVICE_UNAVAILABLE, "too many clients",
                         {{"Retry-After", "5"}, {MHD_HTTP_HEADER_CONNECTION, "close"}});
        if (const char* bad = BadFraming(c, r, version))
            return *bad ? early(MHD_HTTP_BAD_REQUEST, bad, {{MHD_HTTP_HEADER_CONNECTION, "close"}})
                        : early(MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request headers too large",
                                {{MHD_HTTP_HEADER_CONNECTION, "close"}});
        const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!host && std::strcmp(version, MHD_HTTP_VERSION_1_0) != 0)
            return early(MHD_HTTP_BAD_REQUEST, "a Host header is required");
        if (!HostAllowed(host))
            return early(MHD_HTTP_FORBIDDEN, IsLoopbackAddress(reinterpret_cast<const sockaddr*>(&bound))
                                                 ? "this server answers only to localhost"
                                                 : "this server answers only to its address (or --allow-host names)");
        if (config.users) {
            std::string user, password;
            if (!BasicCredentials(c, user, password))
                return early(MHD_HTTP_UNAUTHORIZED, "authentication required");
            if (!config.users->Verified(user, password)) {
                auto job = std::make_shared<TAuthJob>();
                job->user = std::move(user);
                job->password = std::move(password);
                job->address = conn ? conn->address : std::string();
                job->request = r;
                r->auth = job;
                if (!Suspend(r, TRequest::Wait::Auth, AuthWaitMs)) {
                    Wipe(job->password);
                    return early(MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
                }
                {
                    std::lock_guard guard(mutex);
                    job->notBeforeMs = SteadyMs();
                    if (const auto f = failures.find(job->address); f != failures.end()) {
                        job->notBeforeMs = std::max(job->notBeforeMs, f->second.nextMs);
                        f->second.nextMs = job->notBeforeMs + static_cast<std::int64_t>(f->second.count) * BackoffStepMs;
                    }
                    authJobs.push_back(std::move(job));
                }
                changed.notify_all();
                return MHD_YES;
            }
            Wipe(password);
        }
    }
    if (r->wait == TRequest::Wait::Auth) {
        r->wait = TRequest::Wait::None;
        if (r->gone)
            return MHD_NO;
        if (r->stopAnswer)
            return early(MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
        bool ok = false;
        {
            std::lock_guard lock(mutex);
            ok = r->auth && r->auth->ok;
            if (r->auth)
                r->auth->request = nullptr;
            if (conn) {   // the body, if any, has its time from now
                conn->requestDone = false;
                conn->requestStartMs = SteadyMs();
            }
        }
        r->auth.reset();
        if (!ok)
            return early(MHD_HTTP_UNAUTHORIZED, "authentication required");
    }
    if (!r->checked) {
        r->checked = true;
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
        // Another site's <img> or fetch without a login must not make an
        // on-demand camera capture; the picture would be hidden from that
        // site anyway. Following a link (a navigation) is the user's own step.
        const bool picture = r->route.resource == TResource::Jpeg || r->route.resource == TResource::Png
                             || r->route.resource == TResource::Stream;
        if (picture && !config.users && !SameOrigin(c) && EmbedOrigin(c).isEmpty()
            && Lower(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Sec-Fetch-Mode")) != "navigate")
            return early(MHD_HTTP_FORBIDDEN, "cross-site request refused");
        if (const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH)) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(length, &end, 10);
            if (errno != 0 || n > MaxBodyBytes)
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
    if (conn) {
        std::lock_guard lock(mutex);
        conn->requestDone = true;
    }
    if (r->gone)
        return MHD_NO;
    return Respond(c, r);
}

bool THttpServer::TImpl::Suspend(TRequest* r, TRequest::Wait wait, int ms)
{
    std::lock_guard lock(mutex);
    if (stopping)
        return false;
    r->wait = wait;
    r->deadlineMs = SteadyMs() + ms;
    // Waiting on our side is no slow sender: the wait has its own deadline.
    if (r->conn)
        r->conn->requestDone = true;
    waiting.insert(r);
    MHD_suspend_connection(r->connection);
    return true;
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
    if (r->stopAnswer)
        return SendText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
    state.lastSnapshotMs = SteadyMs();
    const TBandView view = state.Band(r->route.bandIndex);
    const std::uint64_t seq = view.complete ? view.complete->seq : 0;
    if (r->wait == TRequest::Wait::None) {
        // Before the first picture, or on demand (where the last one may be
        // old), a snapshot waits for the next complete picture.
        if (!view.files || (config.onDemand && SteadyMs() - view.files->steadyMs > config.intervalMs)) {
            r->afterSeq = seq;
            if (!Suspend(r, TRequest::Wait::Snapshot, SnapshotWaitMs))
                return SendText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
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
    AllowEmbedding(c, resp);
    const MHD_Result res = MHD_queue_response(c, MHD_HTTP_OK, resp);
    MHD_destroy_response(resp);
    return res;
}

MHD_Result THttpServer::TImpl::Control(MHD_Connection* c, TRequest* r)
{
    if (r->wait == TRequest::Wait::Control) {
        r->wait = TRequest::Wait::None;
        const std::shared_ptr<TControlTicket> ticket = std::move(r->ticket);
        if (!ticket->answered.load(std::memory_order_acquire)) {
            ticket->abandoned = true;   // a text not yet sent is not sent now
            return SendText(c, r->stopAnswer ? MHD_HTTP_SERVICE_UNAVAILABLE : MHD_HTTP_GATEWAY_TIMEOUT,
                            "no answer from the camera side");
        }
        return Send(c, static_cast<unsigned>(ticket->answer.httpStatus), ticket->answer.json, "application/json");
    }
    if (r->stopAnswer)
        return SendText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
    TControlRequest req;
    req.bandIndex = r->route.bandIndex;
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
    req.ticket = std::make_shared<TControlTicket>();
    r->ticket = req.ticket;
    if (!Suspend(r, TRequest::Wait::Control, ControlWaitMs))
        return SendText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
    state.Request(std::move(req));
    return MHD_YES;
}

MHD_Result THttpServer::TImpl::StartStream(MHD_Connection* c, TRequest* r)
{
    if (stopping)
        return SendText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "stopping");
    auto* s = new TStream;
    s->server = this;
    s->connection = c;
    s->fd = r->fd;
    s->bandIndex = r->route.bandIndex;
    const char* complete = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "complete");
    s->completeOnly = complete && std::strcmp(complete, "1") == 0;
    MHD_Response* resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, &StreamRead, s, &StreamFree);
    if (!resp) {
        delete s;
        return MHD_NO;
    }
    ++state.streamClients;
    {
        std::lock_guard lock(mutex);
        streams.insert(s);
    }
    // Plain HTTP/1.0 framing, no chunks: what every MJPEG reader expects.
    MHD_set_response_options(resp, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
    const std::string type = std::string("multipart/x-mixed-replace; boundary=") + MjpegBoundary;
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, type.c_str());
    MHD_add_response_header(resp, "Pragma", "no-cache");
    AddCommonHeaders(resp);
    AllowEmbedding(c, resp);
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
    static const QByteArray first = StreamOpening();
    if (s->opening < static_cast<std::size_t>(first.size())) {
        const std::size_t n = std::min(static_cast<std::size_t>(first.size()) - s->opening, max);
        std::memcpy(buf, first.data() + s->opening, n);
        s->opening += n;
        return static_cast<ssize_t>(n);
    }
    if (!s->frame || s->offset >= static_cast<std::size_t>(s->frame->part.size())) {
        // The newest frame only: a client that was slow skips what it missed.
        // Looked at under the mutex, so a frame published meanwhile finds
        // this stream suspended and resumes it.
        std::lock_guard lock(self->mutex);
        if (s->gone || self->stopping)
            return s->gone ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
        const TBandView view = self->state.Band(s->bandIndex);
        std::shared_ptr<const TStreamFrame> next = s->completeOnly ? view.complete : view.live;
        if (!next || (s->frame && next->seq == s->seq)) {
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
    {
        std::lock_guard lock(s->server->mutex);
        s->server->streams.erase(s);
        s->server->suspendedStreams.erase(s);
    }
    --s->server->state.streamClients;
    delete s;
}

void THttpServer::TImpl::ResumeRequest(TRequest* r)
{
    waiting.erase(r);
    MHD_resume_connection(r->connection);
}

void THttpServer::TImpl::Resume(const std::vector<MHD_Connection*>& connections)
{
    for (MHD_Connection* c : connections)
        MHD_resume_connection(c);
}

std::vector<MHD_Connection*> THttpServer::TImpl::TakeReady(bool all)
{
    std::vector<MHD_Connection*> ready;
    if (suspendedStreams.empty() && waiting.empty())
        return ready;
    const std::size_t bands = state.Bands().size();
    std::vector<TBandView> views(bands);
    for (std::size_t i = 0; i < bands; ++i)
        views[i] = state.Band(static_cast<int>(i));
    for (auto it = suspendedStreams.begin(); it != suspendedStreams.end();) {
        TStream* s = *it;
        const auto& next = s->completeOnly ? views[s->bandIndex].complete : views[s->bandIndex].live;
        if (all || (next && (!s->frame || next->seq != s->seq))) {
            it = suspendedStreams.erase(it);
            ready.push_back(s->connection);
        } else {
            ++it;
        }
    }
    const std::int64_t now = SteadyMs();
    for (auto it = waiting.begin(); it != waiting.end();) {
        TRequest* r = *it;
        bool due = all || now >= r->deadlineMs;
        if (!due && r->wait == TRequest::Wait::Snapshot) {
            const auto& c = views[r->route.bandIndex].complete;
            due = c && c->seq != r->afterSeq;
        } else if (!due && r->wait == TRequest::Wait::Control) {
            due = r->ticket && r->ticket->answered.load(std::memory_order_acquire);
        }
        if (due) {
            if (all) {
                r->stopAnswer = true;
                ++stopAnswers;
            }
            it = waiting.erase(it);
            ready.push_back(r->connection);
        } else {
            ++it;
        }
    }
    return ready;
}

void THttpServer::TImpl::Watch()
{
    std::unique_lock lock(mutex);
    std::int64_t lastHangUpCheck = SteadyMs();
    std::vector<pollfd> fds;
    while (!quit) {
        changed.wait_for(lock, std::chrono::milliseconds(WatchEveryMs));
        if (quit)
            break;
        const std::int64_t now = SteadyMs();
        for (TConn* conn : conns)
            if (!conn->requestDone && now - conn->requestStartMs > RequestTimeoutMs && conn->fd >= 0) {
                // The library closes it at its next turn; the descriptor stays
                // its own until the close is told to us (under this mutex),
                // so it cannot have been reused.
                ::shutdown(conn->fd, SHUT_RDWR);
                conn->requestDone = true;
            }
        if (const std::vector<MHD_Connection*> ready = TakeReady(false); !ready.empty()) {
            // Deadlines, and answers that came meanwhile.
            lock.unlock();
            Resume(ready);
            lock.lock();
        }
        if (now - lastHangUpCheck < HangUpCheckMs)
            continue;
        lastHangUpCheck = now;
        // A client that closed while it waits is seen only by a look at its
        // socket: the library does not watch a suspended one.
        fds.clear();
        std::vector<TStream*> ss(suspendedStreams.begin(), suspendedStreams.end());
        std::vector<TRequest*> rs(waiting.begin(), waiting.end());
        for (TStream* s : ss)
            fds.push_back({s->fd, POLLRDHUP, 0});
        for (TRequest* r : rs)
            fds.push_back({r->fd, POLLRDHUP, 0});
        if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0)
            continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR)))
                continue;
            if (i < ss.size()) {
                ss[i]->gone = true;
                suspendedStreams.erase(ss[i]);
                MHD_resume_connection(ss[i]->connection);
            } else {
                TRequest* r = rs[i - ss.size()];
                r->gone = true;
                if (r->ticket)
                    r->ticket->abandoned = true;
                ResumeRequest(r);
            }
        }
    }
}

void THttpServer::TImpl::CheckPasswords()
{
    std::unique_lock lock(mutex);
    while (!quit) {
        // The job due first; one whose asker has gone is dropped.
        std::erase_if(authJobs, [](const std::shared_ptr<TAuthJob>& j) { return !j->request; });
        if (authJobs.empty()) {
            changed.wait(lock);
            continue;
        }
        const auto next = std::min_element(authJobs.begin(), authJobs.end(), [](const auto& a, const auto& b) {
            return a->notBeforeMs < b->notBeforeMs;
        });
        const std::int64_t waitMs = (*next)->notBeforeMs - SteadyMs();
        if (waitMs > 0) {
            changed.wait_for(lock, std::chrono::milliseconds(waitMs));
            continue;
        }
        std::shared_ptr<TAuthJob> job = *next;
        authJobs.erase(next);
        lock.unlock();
        const bool ok = config.users->Check(job->user, job->password);
        Wipe(job->password);
        lock.lock();
        job->ok = ok;
        const std::int64_t now = SteadyMs();
        if (ok) {
            failures.erase(job->address);
        } else {
            TFailures& f = failures[job->address];
            f.count = std::min(f.count + 1, BackoffMaxMs / BackoffStepMs);
            f.nextMs = std::max(f.nextMs, now + static_cast<std::int64_t>(f.count) * BackoffStepMs);
        }
        if (failures.size() > MaxRememberedAddresses)
            std::erase_if(failures, [now](const auto& f) { return f.second.nextMs < now - BackoffMaxMs; });
        if (job->request && waiting.count(job->request))
            ResumeRequest(job->request);
    }
}

THttpServer::THttpServer(TServeState& state, const THttpConfig& config)
    : FImpl(std::make_unique<TImpl>(state, config))
{
}

THttpServer::~THttpServer()
{
    Stop();
    if (FImpl->listenFd >= 0)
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

namespace {

// Connections the library may hold: as many as descriptors allow (beyond
// --max-clients each gets a 503 of ours, not a silent close), the soft limit
// raised to the hard one first.
unsigned ConnectionCeiling(int maxClients)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return static_cast<unsigned>(maxClients + 16);
    const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, 65536);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    const rlim_t spare = 64;   // the port, the broker, the libraries' own
    const rlim_t usable = limit.rlim_cur > spare ? limit.rlim_cur - spare : 0;
    return static_cast<unsigned>(std::max<rlim_t>(std::min<rlim_t>(usable, 16384), static_cast<rlim_t>(maxClients + 16)));
}

std::string AddressText(const sockaddr* a)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (a && a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a && a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

} // namespace

bool THttpServer::Start(QString& error)
{
    TImpl* d = FImpl.get();
    // The library's own thread and epoll loop; with ITC, resuming from the
    // main thread wakes it at once.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC | MHD_ALLOW_SUSPEND_RESUME;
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
    // The request's context begins with its line, while the target is still
    // whole: its length up to a NUL shows whether a NUL cut it.
    auto uriLog = [](void*, const char* uri, MHD_Connection*) -> void* {
        auto* r = new TRequest;
        r->rawUri = uri;
        r->rawUriBytes = std::strlen(uri);
        return r;
    };
    using UriLogFn = void* (*)(void*, const char*, MHD_Connection*);
    auto completed = [](void* cls, MHD_Connection* c, void** reqCls, MHD_RequestTerminationCode) {
        auto* self = static_cast<TImpl*>(cls);
        auto* r = static_cast<TRequest*>(*reqCls);
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        std::lock_guard lock(self->mutex);
        if (r) {
            self->waiting.erase(r);
            if (r->auth)
                r->auth->request = nullptr;
            if (r->ticket)
                r->ticket->abandoned = true;
            if (r->stopAnswer && --self->stopAnswers == 0)
                self->changed.notify_all();
            delete r;
            *reqCls = nullptr;
        }
        // A kept-alive connection's next request has its own time.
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
            const MHD_ConnectionInfo* peer = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            conn->address = AddressText(peer ? peer->client_addr : nullptr);
            conn->requestStartMs = SteadyMs();
            conn->overLimit = ++self->state.connections > self->config.maxClients;
            std::lock_guard lock(self->mutex);
            self->conns.push_front(conn);
            conn->self = self->conns.begin();
            *socketCtx = conn;
        } else if (code == MHD_CONNECTION_NOTIFY_CLOSED && *socketCtx) {
            auto* conn = static_cast<TConn*>(*socketCtx);
            {
                std::lock_guard lock(self->mutex);
                self->conns.erase(conn->self);
            }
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
        MHD_OPTION_CONNECTION_LIMIT, ConnectionCeiling(d->config.maxClients),
        MHD_OPTION_URI_LOG_CALLBACK, static_cast<UriLogFn>(uriLog), nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, static_cast<CompletedFn>(completed), d,
        MHD_OPTION_NOTIFY_CONNECTION, static_cast<NotifyFn>(notify), d,
        MHD_OPTION_UNESCAPE_CALLBACK, static_cast<UnescapeFn>(unescape), nullptr,
        MHD_OPTION_END);
    if (!d->daemon) {
        error = QStringLiteral("the HTTP library did not start");
        return false;
    }
    // Every publish resumes the clients it made ready, on the publishing thread.
    d->state.SetWake([d] {
        std::unique_lock lock(d->mutex);
        const std::vector<MHD_Connection*> ready = d->TakeReady(false);
        lock.unlock();
        TImpl::Resume(ready);
    });
    d->watcher = std::thread([d] { d->Watch(); });
    if (d->config.users)
        d->checker = std::thread([d] { d->CheckPasswords(); });
    return true;
}

void THttpServer::Stop()
{
    TImpl* d = FImpl.get();
    if (!d->daemon)
        return;
    d->state.SetWake(nullptr);
    // No new connections; the library keeps the socket until it has stopped.
    const MHD_socket quiesced = MHD_quiesce_daemon(d->daemon);
    {
        std::unique_lock lock(d->mutex);
        d->stopping = true;
        const std::vector<MHD_Connection*> all = d->TakeReady(true);
        lock.unlock();
        TImpl::Resume(all);
        lock.lock();
        // What waited gets its 503 before the connections go.
        d->changed.wait_for(lock, std::chrono::seconds(2), [d] { return d->stopAnswers <= 0; });
        d->quit = true;
    }
    d->changed.notify_all();
    if (d->watcher.joinable())
        d->watcher.join();
    if (d->checker.joinable())
        d->checker.join();
    MHD_stop_daemon(d->daemon);
    d->daemon = nullptr;
    if (quiesced != MHD_INVALID_SOCKET)
        ::close(quiesced);
    d->listenFd = -1;   // closed, by us after quiescing or by the library
}
