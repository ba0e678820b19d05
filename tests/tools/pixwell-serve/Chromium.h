#pragma once
// Headless Chromium (Debian's chromium) for a test, driven over its DevTools
// protocol on a pipe (--remote-debugging-pipe: commands on its fd 3, answers
// and events on its fd 4, each message a JSON text ending in NUL). Nothing
// is downloaded; the browser gets a fresh profile folder and no network but
// what the page asks for.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <vector>

namespace servetest {

class TChromium {
public:
    ~TChromium();
    static QString Program();   // /usr/bin/chromium, or empty when missing
    // extra: more switches, such as --ignore-certificate-errors for a test's own TLS.
    bool Start(QString* error, const QStringList& extra = {});
    // Opens url in a new tab and attaches to it; console messages and
    // uncaught exceptions of the page are collected from here on.
    bool Open(const QString& url, QString* error);
    // Runs an expression in the page (promises awaited); the result's value.
    // As a user's click (userGesture) it may do what only a click may, such
    // as going full screen.
    QJsonValue Evaluate(const QString& expression, QString* error, int timeoutMs = 10000, bool userGesture = false);
    // Evaluates the expression until it gives an object (it gives null while
    // the page is not there yet); empty after timeoutMs.
    QJsonObject WaitFor(const QString& expression, int timeoutMs = 15000, bool userGesture = false);
    // The page as a device of this size in CSS pixels shows it.
    bool SetViewport(int width, int height, double deviceScale, bool mobile, QString* error);
    // What the tab shows now, as PNG.
    QByteArray Screenshot(QString* error);
    // Console errors, uncaught exceptions and error log entries (CSP
    // violations, failed loads) so far, one line each.
    QStringList Errors();
    void Stop();

private:
    QJsonObject Call(const QString& method, const QJsonObject& params, bool inPage, QString* error, int timeoutMs = 10000);
    bool ReadMessages(int timeoutMs);
    void Handle(const QJsonObject& message);

    pid_t pid_ = 0;
    int toBrowser_ = -1;
    int fromBrowser_ = -1;
    QByteArray pending_;
    int nextId_ = 1;
    QString session_;
    std::vector<QJsonObject> answers_;
    QStringList errors_;
    QTemporaryDir profile_;
};

// Sends text with the live page's own form, as a user types it; the page's
// answer line once it has the replies (what it shows after 10 s otherwise).
QString SendThroughLivePage(TChromium& browser, const QString& text);

} // namespace servetest
