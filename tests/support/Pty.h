#pragma once
// A pseudo-terminal for serial tests: the code under test opens SlavePath(),
// the test plays the transceiver on the master side.
#include <QByteArray>
#include <functional>
#include <string>

namespace testsupport {

class TPty {
public:
    TPty();   // raw mode; throws std::runtime_error on failure
    ~TPty();
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int MasterFd() const { return master_; }

    void Write(const QByteArray& bytes);
    // Reads from the master until `count` bytes came or `timeoutMs` passed,
    // processing Qt events meanwhile so the code under test keeps running.
    QByteArray Read(int count, int timeoutMs = 2000);
    // Whatever arrives until the line stays quiet for quietMs.
    QByteArray ReadUntilQuiet(int quietMs = 100, int timeoutMs = 5000);
    // Bytes written to the master that wait on the slave side, unread.
    int SlaveWaiting() const;
    // Closes the master: the device "vanishes" for whoever has the slave open.
    void CloseMaster();

private:
    int master_ = -1;
    int slaveKeep_ = -1;   // keeps the slave side alive between opens
    std::string slavePath_;
};

// Runs the Qt event loop until pred() holds or timeoutMs passed; returns pred().
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 2000);

} // namespace testsupport
