#pragma once
// The HTTP side of pixwell-serve, on libmicrohttpd: the library's own polling
// thread runs every connection from one epoll loop, so an idle stream client
// costs a socket and a little memory, never a thread. It reads what the main
// thread publishes (TServeState) and never calls the control; the main thread
// resumes the clients that wait for what it published.
#include "tools/pixwell-serve/ServeState.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <sys/socket.h>

class TAuthUsers;

struct THttpConfig {
    int maxClients = 64;
    bool allowControl = false;
    bool onDemand = false;
    int intervalMs = 0;   // on demand, a snapshot older than this waits for a new one
    const TAuthUsers* users = nullptr;   // null: no authentication
    // Without users, the Host names answered besides IP literals and localhost.
    QStringList allowHosts;
    // Origins ("https://ha.example.org") whose pages may show the snapshots
    // and streams (<img>, <iframe>, fetch); no other site's may.
    QStringList embedOrigins;
};

class THttpServer {
public:
    // A request must arrive whole (headers and body) within this long after
    // the connection opened or its previous request ended; otherwise the
    // connection is dropped. Keeps slow senders from holding a slot.
    static constexpr int RequestTimeoutMs = 5000;
    // A client that takes no data for this long (a stalled stream) is dropped.
    static constexpr unsigned IdleTimeoutS = 20;
    // Request line and headers beyond this get 431.
    static constexpr std::size_t MaxHeaderBytes = 32 * 1024;
    // The library's memory per connection: the headers above with the
    // library's own record of each line (some 50 bytes; a few hundred short
    // lines), the arguments of a long query and the answer's head fit in it.
    // About half of it is touched for every connection, so it is no larger.
    static constexpr std::size_t ConnectionMemory = 64 * 1024;
    static constexpr std::size_t MaxBodyBytes = 1024;
    // A snapshot asked for before the first picture, or on demand while the
    // last one is old, waits this long for a new one.
    static constexpr int SnapshotWaitMs = 5000;
    // A client that waits (for a picture, an answer, a password check) is
    // looked at this often for having hung up.
    static constexpr int HangUpCheckMs = 1000;

    THttpServer(TServeState& state, const THttpConfig& config);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Resolves and binds the address; false with error set (in use, not an
    // address of this machine, no such name).
    bool Listen(const QString& host, int port, QString& error);
    // True when the bound address is a loopback one (127/8, ::1).
    bool Loopback() const;
    QString Url() const;   // http://HOST:PORT/ of the bound socket
    // Starts the library and its thread; false with error set.
    bool Start(QString& error);
    // Takes no new connections, answers what waits with 503, ends the
    // streams, then stops the library.
    void Stop();

    struct TImpl;

private:
    std::unique_ptr<TImpl> FImpl;
};

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback.
bool IsLoopbackAddress(const sockaddr* address);
