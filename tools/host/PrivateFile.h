#pragma once
// Files that hold secrets (passwords, password hashes) for the host programs.
#include <QByteArray>
#include <QString>

#include <cstddef>

// Opens the file once and checks the open file, so a file swapped in after
// the check is never the one read. Refused: anything but a regular file, a
// file others may read or write, a file its group may write (any member could
// add a user or change the password), or more than maxBytes. The messages
// begin with the path.
bool ReadPrivateFile(const QString& path, std::size_t maxBytes, QByteArray* content, QString* error);
