/*
 * Drives a headless Chromium child process over two pipes with the DevTools protocol. Start
 * launches the process and Open attaches a session to a new tab; evaluation, viewport and
 * screenshot calls need that session, so they come after Open. Requests go out through Call, which
 * then reads until the answer with its id turns up. The pipe also carries events, and Handle sorts
 * them as they are read: answers are kept for Call, page errors pile up for Errors. Reading
 * happens only inside Call and Errors, with no thread in the background. Stop ends the process
 * group and may be called again.
 */
#include "tests/tools/pixwell-serve/Chromium.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace servetest {

TChromium::~TChromium()
{
    Stop();
}

// The first path that exists wins; an empty result makes Start fail with a message before anything
// is forked.
QString TChromium::Program()
{
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (QFile::exists(p))
            return p;
    return {};
}

bool TChromium::Start(QString* error, const QStringList& extra)
{
    const QString program = Program();
    if (program.isEmpty()) {
        *error = "chromium is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    QStringList args {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                      "--remote-debugging-pipe", "--user-data-dir=" + profile_.path(), "about:blank"};
    // Its sandbox cannot run as root (CI); for anyone else it stays on.
    if (::geteuid() == 0)
        args.prepend("--no-sandbox");
    args = extra + args;
    std::vector<QByteArray> words {QFile::encodeName(program)};
    for (const QString& a : args)
        words.push_back(a.toLocal8Bit());
    // These pointers borrow the buffers in words, so words must stay unchanged until the exec.
    // Both are built before the fork, which leaves the child no allocating to do.
    std::vector<char*> argv;
    for (QByteArray& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    int commands[2], answers[2];
    if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
        *error = "cannot make pipes";
        return false;
    }
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        // The browser's own process group, so Stop ends its helpers too.
        ::setpgid(0, 0);
        // With --remote-debugging-pipe Chromium reads commands from descriptor 3 and writes
        // answers to descriptor 4; the standard streams go to /dev/null.
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        ::dup2(commands[0], 3);
        ::dup2(answers[1], 4);
        // Keeps descriptors inherited from the test process, such as sockets, out of the browser.
        for (int fd = 5; fd < 1024; ++fd)
            ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(commands[0]);
    ::close(answers[1]);
    // Stored before the fork result is looked at, so Stop closes these ends even when the fork
    // failed.
    toBrowser_ = commands[1];
    fromBrowser_ = answers[0];
    if (pid_ < 0) {
        *error = "fork failed";
        return false;
    }
    // The browser answers once it is up.
    const QJsonObject v = Call("Browser.getVersion", {}, false, error, 30000);
    return !v.isEmpty();
}

bool TChromium::Open(const QString& url, QString* error)
{
    const QJsonObject target = Call("Target.createTarget", {{"url", "about:blank"}}, false, error);
    if (target.isEmpty())
        return false;
    // With flatten, the tab's messages share the one pipe and are told apart by a sessionId, which
    // Call adds for calls in the page.
    const QJsonObject attached = Call("Target.attachToTarget",
                                      {{"targetId", target["targetId"].toString()}, {"flatten", true}}, false, error);
    session_ = attached["sessionId"].toString();
    if (session_.isEmpty())
        return false;
    // Switched on before navigating, so that errors during the page's first load are reported too.
    for (const char* domain : {"Runtime.enable", "Log.enable", "Page.enable"})
        if (Call(domain, {}, true, error).contains("error"))
            return false;
    return !Call("Page.navigate", {{"url", url}}, true, error).isEmpty();
}

QJsonValue TChromium::Evaluate(const QString& expression, QString* error, int timeoutMs, bool userGesture)
{
    const QJsonObject r = Call("Runtime.evaluate",
                               {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true},
                                {"userGesture", userGesture}},
                               true, error, timeoutMs);
    // The script threw, or the promise it returned was rejected; the details go to error and the
    // value stays undefined.
    if (r.contains("exceptionDetails")) {
        *error = QJsonDocument(r["exceptionDetails"].toObject()).toJson(QJsonDocument::Compact);
        return {};
    }
    return r["result"].toObject()["value"];
}

// Polls until the expression gives a non-empty object. Null, a plain value or a failed evaluation
// counts as not ready yet, and after the timeout the result is empty.
QJsonObject TChromium::WaitFor(const QString& expression, int timeoutMs, bool userGesture)
{
    QString error;
    QElapsedTimer t;
    t.start();
    QJsonObject seen;
    while (t.elapsed() < timeoutMs && seen.isEmpty()) {
        seen = Evaluate(expression, &error, 10000, userGesture).toObject();
        if (seen.isEmpty())
            QThread::msleep(100);
    }
    return seen;
}

bool TChromium::SetViewport(int width, int height, double deviceScale, bool mobile, QString* error)
{
    // Call writes error only on failure, so old text has to go first. A success here can be an
    // empty object, just like a lost browser or a timeout, and only error tells them apart.
    error->clear();
    const QJsonObject r = Call("Emulation.setDeviceMetricsOverride",
                               {{"width", width}, {"height", height}, {"deviceScaleFactor", deviceScale}, {"mobile", mobile},
                                {"screenWidth", width}, {"screenHeight", height}},
                               true, error);
    return !r.contains("error") && error->isEmpty();
}

QByteArray TChromium::Screenshot(QString* error)
{
    const QJsonObject r = Call("Page.captureScreenshot", {{"format", "png"}}, true, error, 20000);
    return QByteArray::fromBase64(r["data"].toString().toLatin1());
}

QStringList TChromium::Errors()
{
    // Takes in what is already waiting, at most one buffer full, without blocking. The list is not
    // cleared, so it covers the browser's whole run.
    ReadMessages(0);
    return errors_;
}

QJsonObject TChromium::Call(const QString& method, const QJsonObject& params, bool inPage, QString* error, int timeoutMs)
{
    const int id = nextId_++;
    QJsonObject message {{"id", id}, {"method", method}, {"params", params}};
    if (inPage)
        message["sessionId"] = session_;
    // A zero byte ends each message. JSON escapes that character inside strings, so it cannot
    // occur earlier.
    const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
    qsizetype sent = 0;
    // A pipe may accept only part of a long message.
    while (sent < bytes.size()) {
        const ssize_t n = ::write(toBrowser_, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent));
        if (n <= 0) {
            *error = "the browser went away";
            return {};
        }
        sent += n;
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        for (auto it = answers_.begin(); it != answers_.end(); ++it)
            if ((*it)["id"].toInt() == id) {
                const QJsonObject answer = *it;
                answers_.erase(it);
                if (answer.contains("error")) {
                    *error = method + ": " + QJsonDocument(answer["error"].toObject()).toJson(QJsonDocument::Compact);
                    // A refused call returns an object holding "error", so callers can tell it
                    // from a result; a lost browser or a timeout returns an empty one.
                    return {{"error", answer["error"]}};
                }
                return answer["result"].toObject();
            }
        // Waits in slices of 100 ms, so the deadline is checked even when the browser is silent.
        if (!ReadMessages(100)) {
            *error = "the browser went away during " + method;
            return {};
        }
    }
    *error = method + " got no answer";
    return {};
}

// False means the pipe ended or the read failed; a wait in which nothing arrived still returns
// true.
bool TChromium::ReadMessages(int timeoutMs)
{
    pollfd p {fromBrowser_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return true;
    char buf[65536];
    const ssize_t n = ::read(fromBrowser_, buf, sizeof buf);
    if (n <= 0)
        return false;
    pending_.append(buf, n);
    qsizetype end;
    // One read may hold several messages or part of one. From "A\0B\0C" this handles A and B and
    // keeps C until its end arrives.
    while ((end = pending_.indexOf('\0')) >= 0) {
        Handle(QJsonDocument::fromJson(pending_.left(end)).object());
        pending_.remove(0, end + 1);
    }
    return true;
}

void TChromium::Handle(const QJsonObject& message)
{
    if (message.contains("id")) {
        answers_.push_back(message);
        return;
    }
    const QString method = message["method"].toString();
    const QJsonObject params = message["params"].toObject();
    if (method == "Runtime.consoleAPICalled" && (params["type"] == "error" || params["type"] == "assert")) {
        QStringList texts;
        for (const QJsonValue& a : params["args"].toArray())
            texts << a.toObject()["value"].toVariant().toString() + a.toObject()["description"].toString();
        errors_ << "console: " + texts.join(' ');
    } else if (method == "Runtime.exceptionThrown") {
        const QJsonObject d = params["exceptionDetails"].toObject();
        errors_ << "exception: " + d["text"].toString() + " " + d["exception"].toObject()["description"].toString();
    } else if (method == "Log.entryAdded") {
        const QJsonObject e = params["entry"].toObject();
        if (e["level"] == "error")
            errors_ << "log: " + e["text"].toString() + " " + e["url"].toString();
    }
}

void TChromium::Stop()
{
    if (toBrowser_ >= 0)
        ::close(toBrowser_);
    if (fromBrowser_ >= 0)
        ::close(fromBrowser_);
    // Marks the pipes as closed, so a second Stop, as from the destructor, does not close
    // descriptors reused since.
    toBrowser_ = fromBrowser_ = -1;
    // A negative pid signals the whole group. The guard matters: 0 would hit the test's own group.
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        int status = 0;
        QElapsedTimer t;
        t.start();
        // Zero means still running. After 5 seconds the group is killed, and the blocking wait
        // reaps the child.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (t.elapsed() > 5000) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(20000);
        }
        pid_ = 0;
    }
}

QString SendThroughLivePage(TChromium& browser, const QString& text)
{
    QString error;
    // The JSON array with its brackets cut off is a quoted script literal: a"b becomes "a\"b", so
    // quotes in the text cannot end the string early.
    browser.Evaluate(QString("document.getElementById('text').value = %1;"
                             "document.getElementById('sendform').requestSubmit(); true")
                         .arg(QString::fromUtf8(QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1)),
                     &error);
    QString answer;
    QElapsedTimer t;
    t.start();
    // Other text in the answer field is passed over; after 10 seconds the last text seen is
    // returned, so a failing comparison shows it.
    while (t.elapsed() < 10000 && !answer.startsWith("replies")) {
        answer = browser.Evaluate("document.getElementById('answer').textContent", &error).toString();
        QThread::msleep(100);
    }
    return answer;
}

} // namespace servetest
