/*
 * Loads a file of user and crypt hash lines once, then answers whether a name and password pair
 * matches. Load fills the user map, then the hash pointers and the random key that Check needs for
 * unknown names; none of these change afterwards. Check asks Verified first and runs the slow
 * crypt only for a pair not remembered, then stores a yes as a digest. That set of digests is the
 * one thing that changes later, so it alone is guarded by FMutex.
 */
#include "tools/pixwell-serve/AuthFile.h"

#include "tools/host/PrivateFile.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cerrno>
#include <crypt.h>
#include <cstring>

namespace {

constexpr std::size_t MaxFileBytes = 1 << 20;
constexpr std::size_t MaxVerified = 64;

// crypt_r with its large state on the heap; empty on failure.
std::string Crypt(const std::string& password, const std::string& setting)
{
    auto data = std::make_unique<crypt_data>();
    // crypt_r needs its state zeroed before first use. Each call has its own, so checks on several
    // threads share no buffer.
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* out = crypt_r(password.c_str(), setting.c_str(), data.get());
    // Failures come back as null or as a string starting with '*'.
    if (!out || out[0] == '*')
        return {};
    return out;
}

} // namespace

bool ConstantTimeEquals(const std::string& a, const std::string& b)
{
    // Unequal lengths return at once. A failed Crypt is empty, so it ends here against a stored
    // hash and never matches.
    if (a.size() != b.size())
        return false;
    // volatile: the compiler must not stop at the first difference.
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::unique_ptr<TAuthUsers> TAuthUsers::Load(const QString& path, QString& error)
{
    QByteArray content;
    if (!ReadPrivateFile(path, MaxFileBytes, &content, &error))
        return nullptr;
    const std::string text = content.toStdString();

    auto users = std::unique_ptr<TAuthUsers>(new TAuthUsers);
    int lineNo = 0;
    std::size_t pos = 0;
    // With a final newline, pos equals the size once more and gives an empty line, which is
    // skipped; then pos passes the size and the loop ends.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::size_t colon = line.find(':');
        auto bad = [&](const QString& what) {
            error = QStringLiteral("%1, line %2: %3").arg(path).arg(lineNo).arg(what);
            return nullptr;
        };
        if (colon == std::string::npos || colon == 0)
            return bad(QStringLiteral("expected user:hash"));
        const std::string user = line.substr(0, colon);
        const std::string hash = line.substr(colon + 1);
        // Unsigned, so that UTF-8 bytes from 0x80 up pass instead of comparing as negative numbers
        // below 0x21.
        for (unsigned char c : user)
            if (c < 0x21 || c == 0x7F)
                return bad(QStringLiteral("the user name holds a space or a control character"));
        // A trial hash finds a method this system lacks now, not at the first login. It costs one
        // full hash for each user.
        if (hash.size() < 4 || hash[0] != '$' || Crypt("probe", hash).empty())
            return bad(QStringLiteral("the password must be a crypt hash such as the output of "
                                      "\"openssl passwd -6\" (plain passwords are not kept)"));
        if (users->FUsers.count(user))
            return bad(QStringLiteral("user \"%1\" is given twice").arg(QString::fromStdString(user)));
        users->FUsers[user] = hash;
    }
    // Map nodes do not move, so these pointers hold as long as no user is erased and the object is
    // not copied.
    for (const auto& [user, hash] : users->FUsers)
        users->FHashes.push_back(&hash);
    users->FKey.resize(32);
    for (char& c : users->FKey)
        c = static_cast<char>(QRandomGenerator::system()->generate());
    if (users->FUsers.empty()) {
        error = QStringLiteral("%1: no users").arg(path);
        return nullptr;
    }
    return users;
}

QByteArray TAuthUsers::Digest(const std::string& user, const std::string& password) const
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArrayView(user.data(), static_cast<qsizetype>(user.size())));
    // Without the NUL between them, "ab" with "c" and "a" with "bc" would give the same digest.
    h.addData(QByteArrayView("\0", 1));
    h.addData(QByteArrayView(password.data(), static_cast<qsizetype>(password.size())));
    return h.result();
}

bool TAuthUsers::Verified(const std::string& user, const std::string& password) const
{
    const QByteArray digest = Digest(user, password);
    std::lock_guard lock(FMutex);
    return FVerified.count(digest) != 0;
}

bool TAuthUsers::Check(const std::string& user, const std::string& password) const
{
    if (Verified(user, password))
        return true;
    const auto it = FUsers.find(user);
    const std::string* hash = nullptr;
    if (it != FUsers.end()) {
        hash = &it->second;
    } else {
        QCryptographicHash pick(QCryptographicHash::Sha256);
        pick.addData(FKey);
        pick.addData(QByteArrayView(user.data(), static_cast<qsizetype>(user.size())));
        const QByteArray d = pick.result();
        std::uint32_t n = 0;
        std::memcpy(&n, d.constData(), sizeof n);
        // Load refuses a file without users, so the divisor is not zero. For example, n = 10 with
        // 3 users picks FHashes[1].
        hash = FHashes[n % FHashes.size()];
    }
    // The stored hash is also the setting, giving crypt its method and salt. The name is tested
    // last, so an unknown one costs a hash too, and is refused even if the password fits the
    // borrowed hash.
    const bool ok = ConstantTimeEquals(Crypt(password, *hash), *hash) && it != FUsers.end();
    if (ok) {
        std::lock_guard lock(FMutex);
        // The set is ordered by digest, so this drops the lowest one, not the oldest. The dropped
        // pair only pays for one more crypt.
        if (FVerified.size() >= MaxVerified)
            FVerified.erase(FVerified.begin());
        FVerified.insert(Digest(user, password));
    }
    return ok;
}
