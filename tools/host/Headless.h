#pragma once
// A host program without windows: Qt on the offscreen platform, only its
// serious messages on stderr, and message boxes as lines on stderr.
#include <QString>

// Before the QApplication: the offscreen platform unless QT_QPA_PLATFORM
// names one, and the toolkit's chatter about the session (runtime folders,
// fonts) kept out of our own messages unless debugVariable is set.
void PrepareHeadless(const char* debugVariable);

// After the QApplication: nobody could close a box on the offscreen
// platform, so its title and text go to stderr as "program: title: text".
void BoxesToStderr(const QString& program);
