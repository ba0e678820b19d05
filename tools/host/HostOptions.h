#pragma once
// Option values the host programs read alike.
#include "tools/host/HostValues.h"

#include <QString>
#include <QStringList>

// A decimal integer within [low, high].
bool ParseIntOption(const QString& text, int low, int high, int& out);
// Seconds (C locale's '.') within [low, MaxOptionSeconds].
bool ParseSecondsOption(const QString& text, double low, double& out);
// --port: a slot 1..8, or a device path (anything with a '/'). False when it is neither.
bool ParsePortOption(const QString& text, int& slot, QString& devicePath);

class QCommandLineParser;

// The one-line reason a parse failed: the unknown option, the option that
// lacks its value, or the parser's own text.
QString ParserError(const QCommandLineParser& parser, const QStringList& args);

// Without --port or --band a host takes the port slot and band skyloom
// stored for this user (slot 1..8 and band 1..16 are changed in place where
// one was stored). Returns the line that says which were taken, empty when
// nothing stored was used.
QString UseStoredDevice(bool portGiven, int& slot, bool bandGiven, int& band);
