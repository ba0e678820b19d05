#pragma once
// The users of HTTP Basic authentication: a file of "user:hash" lines, the
// hash in crypt(3) form (for example from "openssl passwd -6" or mkpasswd),
// so no password is kept in the clear. Blank lines and lines starting with
// '#' are skipped.
#include <QByteArray>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class TAuthUsers {
public:
    // Reads and checks the file: a regular file that others cannot read or
    // write and its group cannot write, every line well-formed with a hash this system's crypt knows,
    // at least one user. Returns null and sets error otherwise.
    static std::unique_ptr<TAuthUsers> Load(const QString& path, QString& error);

    // True when the pair is one of the users. Any thread; slow on purpose
    // (the hash's own cost). The hash is compared in constant time, and an
    // unknown name is checked against the hash of a user chosen by a keyed
    // digest of the name, so it costs what some known user costs however
    // the file mixes hash kinds, and the same each time.
    bool Check(const std::string& user, const std::string& password) const;
    // True when Check has lately said yes to this pair: no hash is computed.
    bool Verified(const std::string& user, const std::string& password) const;

    std::size_t Size() const { return FUsers.size(); }

private:
    std::map<std::string, std::string> FUsers;   // user -> hash
    std::vector<const std::string*> FHashes;      // for unknown users
    QByteArray FKey;                              // of the digest that picks one
    // Pairs already verified (as digests): a browser sends the password with
    // every request, and a good hash is slow on purpose.
    mutable std::mutex FMutex;
    mutable std::set<QByteArray> FVerified;
    QByteArray Digest(const std::string& user, const std::string& password) const;
};

// Equal-length comparison whose time does not depend on where the bytes differ.
bool ConstantTimeEquals(const std::string& a, const std::string& b);
