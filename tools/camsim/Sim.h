#pragma once
// Transceiver and camera: hears the PC's words and frames on its own band and
// answers through the line.
#include "tools/camsim/Line.h"
#include "tools/camsim/PcParser.h"
#include "tools/camsim/Picture.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <set>
#include <vector>

namespace camsim {

struct TSimOptions {
    int band = 1;                  // 1..16, band n = channel n - 1
    TOrder order = TOrder::Segments;
    bool fixedReply = false;       // false: echo the message
    QByteArray replyText;
    bool replyTwice = false;
    int replyDelayMs = 5;
    int ackBytes = 10;             // the transceiver's answer at 9600 bit/s
    int ackGapMs = 10;             // from its last byte to the picture or text
    int firstSeq = 1;
    QString dumpPath;              // "%n" stands for the capture number
};

class TSim {
public:
    TSim(TLine& line, const TPictureSource& pictures, const TSimOptions& options);

    void OnBytes(const QByteArray& bytes);
    // Called on every pass of the main loop: logs ignored bytes once the PC
    // has been quiet a moment, and gives up half-received units.
    void OnIdle();
    // When OnIdle next has something to do (ns), or -1.
    qint64 NextIdleNs() const;

    // Writes the picture of the given capture to the dump path, if any.
    bool Dump(int capture);

    bool Finished() const { return finished_; }
    int ExitCode() const { return exitCode_; }

    static int TransmitByte(int band) { return 16 + 6 * (band - 1); }
    static int ReceiveByte(int band) { return 1 + 6 * (band - 1); }

private:
    struct TPending {
        bool image = false;
        unsigned char counter = 0;
        QByteArray text;
    };
    struct TAnswerInfo {
        bool image = false;
        int capture = 0;
        int seq = 0;
    };

    void Handle(const TPcUnit& unit);
    void HandleConfig(const QByteArray& word);
    void HandleCommand(const QByteArray& frame);
    void FlushIgnored();
    void CutAnswers();
    void StartAnswers();
    void AnswerDone(const TAnswerProgress& p);

    TLine& line_;
    const TPictureSource& pictures_;
    TSimOptions options_;
    TPcParser parser_;
    QByteArray ignored_;
    qint64 lastInputNs_ = 0;

    bool tuned_ = false;   // last word: transmit on our band
    bool imageHeard_ = false;
    std::set<QByteArray> textsHeard_;   // counter + text, within one transmit phase
    std::vector<TPending> pending_;

    int captures_ = 0;
    unsigned char nextSeq_ = 1;
    int nextAnswerId_ = 0;
    std::map<int, TAnswerInfo> answers_;

    bool finished_ = false;
    int exitCode_ = 0;
};

} // namespace camsim
