/*
 * Seals a password with libsodium's secret-key encryption and opens it again. Sealing takes the
 * user's key from its file, making the file on first use, and packs nonce and ciphertext into
 * prefixed base64 text. Opening reverses these steps but only reads the key, so it never creates
 * one. The prefix alone decides whether a stored text is opened or taken as it stands.
 */
#include "DataProtection.h"

#include "Exception.h"
#include "FileIO.h"

#include <QDir>
#include <QStandardPaths>

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <string_view>

namespace {

using TKey = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

constexpr int Base64Variant = sodium_base64_VARIANT_ORIGINAL;
const char* const KeyFailure = "Cannot create file";

void InitSodium()
{
    // A repeated call returns 1, not a failure, so each entry point can initialise without keeping
    // track.
    if (sodium_init() < 0)
        throw Exception("The data protection library cannot be initialised");
}

AnsiString KeyFolder()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return (config + QStringLiteral("/tessellane")).toStdString();
}

AnsiString KeyFile()
{
    return KeyFolder() + "/password.key";
}

std::optional<TKey> ReadKey()
{
    std::string bytes;
    try {
        // The bound rejects a longer file and the size check below a shorter one; either way the
        // caller sees no key, just as for a file that is absent.
        bytes = ReadWholeFile(KeyFile(), crypto_secretbox_KEYBYTES);
    } catch (const Exception&) {
        return std::nullopt;
    }
    if (bytes.size() != crypto_secretbox_KEYBYTES)
        return std::nullopt;
    TKey key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

bool WriteAll(int fd, const unsigned char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Writes a fresh key to a private temporary file and links it into place,
// so that two programs making the key at once both end up with the same one.
void MakeKey()
{
    const AnsiString folder = KeyFolder();
    if (!QDir().mkpath(QString::fromStdString(folder)))
        throw EFileError(KeyFailure, KeyFile(), errno);
    AnsiString temp = folder + "/password.key.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        throw EFileError(KeyFailure, KeyFile(), errno);
    TKey key;
    randombytes_buf(key.data(), key.size());
    // The key is complete and flushed before link() gives it its final name, so a reader of that
    // name does not meet half a key.
    const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, key.data(), key.size()) &&
                         ::fsync(fd) == 0;
    sodium_memzero(key.data(), key.size());
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // link() never replaces a file. EEXIST means another program's key came first; that one stays
    // and this one is dropped with its temporary name.
    if (error == 0 && ::link(temp.c_str(), KeyFile().c_str()) != 0 && errno != EEXIST)
        error = errno;
    ::unlink(temp.c_str());
    if (error != 0)
        throw EFileError(KeyFailure, KeyFile(), error);
}

TKey UserKey()
{
    if (std::optional<TKey> key = ReadKey())
        return *key;
    MakeKey();
    // Reads the file again instead of using the key just made, since another program's key may
    // have won.
    if (std::optional<TKey> key = ReadKey())
        return *key;
    throw EFileError(KeyFailure, KeyFile(), std::string("the file holds no key"));
}

AnsiString ToBase64(const std::string& bytes)
{
    std::string text(sodium_base64_encoded_len(bytes.size(), Base64Variant), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), Base64Variant);
    text.resize(text.size() - 1); // the terminating zero
    return text;
}

std::optional<std::string> FromBase64(std::string_view text)
{
    // Decoded bytes are never more than the base64 characters, so the text's length is room
    // enough; the real size is set afterwards.
    std::string bytes(text.size(), '\0');
    size_t size = 0;
    // With no characters to ignore and no end pointer, a blank or any trailing text makes the
    // decoding fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &size, nullptr, Base64Variant) != 0)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

} // namespace

bool IsProtectedPassword(const AnsiString& stored)
{
    return stored.starts_with(ProtectedPrefix);
}

AnsiString ProtectPassword(const AnsiString& password)
{
    // Returns before the key is touched, so an empty password creates no key file.
    if (password.empty())
        return {};
    InitSodium();
    TKey key = UserKey();
    // Layout: nonce, authentication tag, encrypted bytes. An 8-byte password takes 24 + 16 + 8 =
    // 48 bytes, which become 64 base64 characters after the prefix.
    std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + password.size(), '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    // A nonce must not repeat under one key; a fresh random one also makes the same password give
    // a different text each time.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(password.data()), password.size(), nonce,
                          key.data());
    sodium_memzero(key.data(), key.size());
    return ProtectedPrefix + ToBase64(sealed);
}

AnsiString UnprotectPassword(const AnsiString& stored)
{
    AnsiString password;
    return TryUnprotectPassword(stored, password) ? password : AnsiString();
}

bool TryUnprotectPassword(const AnsiString& stored, AnsiString& password)
{
    if (!IsProtectedPassword(stored)) {
        password = stored;
        return true;
    }
    InitSodium();
    const std::optional<std::string> sealed =
        FromBase64(std::string_view(stored).substr(std::string_view(ProtectedPrefix).size()));
    // Without this lower bound the size subtractions below would wrap around for a short text.
    // Exactly 40 bytes passes and stands for an empty password.
    if (!sealed || sealed->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return false;
    std::optional<TKey> key = ReadKey();
    if (!key)
        return false;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed->data());
    const size_t cipherSize = sealed->size() - crypto_secretbox_NONCEBYTES;
    AnsiString opened(cipherSize - crypto_secretbox_MACBYTES, '\0');
    // The tag is checked before anything is decrypted, so a wrong key or a changed byte fails here
    // and the caller's password keeps its former value.
    const bool ok =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(opened.data()),
                                   nonce + crypto_secretbox_NONCEBYTES, cipherSize, nonce, key->data()) == 0;
    sodium_memzero(key->data(), key->size());
    if (ok)
        password = std::move(opened);
    return ok;
}
