/*
 * Builds an SHttpConfig from the [http] section of INI files and from the --http,
 * --http-token-file, --presets and --http-host options, and loads or creates the access token.
 * ParseHttpOptions splits "--opt=value" arguments, reads each --config file it finds, then applies
 * its own options over the file values and passes every other argument on in rest. SetListen
 * interprets a listen value for both sources. LoadOrCreateToken takes the token-file path that the
 * parsing produced.
 */
#include "gateway/HttpConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QSettings>
#include <cerrno>
#include <cstring>

#include "gateway/ConfigText.h"
#include "gateway/GatewayConfig.h"

namespace hmc::gw {

namespace {

// Empty or "off" turns HTTP off and keeps the address and port already set. On failure c is
// untouched and the message names no source, so the file reader can put its path in front.
bool SetListen(const std::string& v, SHttpConfig& c, std::string* error) {
    if (v == "off" || v.empty()) {
        c.enabled = false;
        return true;
    }
    auto l = ParseListen(v, DEFAULT_HTTP_PORT);
    if (!l) {
        *error = "bad HTTP listen address '" + v + "' (ADDRESS[:PORT] or off)";
        return false;
    }
    c.enabled = true;
    c.listenAddress = l->first;
    c.listenPort = l->second;
    return true;
}

}  // namespace

// A disabled listener never counts as reachable, whatever address it holds.
bool SHttpConfig::ListensBeyondLoopback() const { return enabled && !listenAddress.isLoopback(); }

bool ReadHttpConfigFile(const std::string& path, SHttpConfig& c, std::string* error) {
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        *error = path + ": not a valid configuration file";
        return false;
    }
    // A file without [http] succeeds and leaves c as passed in, keeping defaults and the values of
    // earlier files.
    if (!ini.childGroups().contains("http")) return true;
    ini.beginGroup("http");
    // Keys are applied to c one by one; an unknown or bad key fails the file, but keys applied
    // before it stay in c.
    for (const QString& k : ini.childKeys()) {
        const std::string key = k.toStdString();
        const std::string v = Trim(ValueText(ini.value(k)));
        if (key == "listen") {
            if (!SetListen(v, c, error)) {
                *error = path + ": [http] " + *error;
                return false;
            }
        } else if (key == "token-file") {
            c.tokenFile = v;
        } else if (key == "presets") {
            c.presetsFile = v;
        } else if (key == "hosts") {
            // Names are appended, not replaced, so hosts from several files and from --http-host
            // add up.
            for (const auto& h : SplitList(v)) c.hosts.push_back(Lower(h));
        } else {
            *error = path + ": unknown setting '" + key + "' in [http]";
            return false;
        }
    }
    return true;
}

std::optional<SHttpConfig> ParseHttpOptions(const std::vector<std::string>& args,
                                            std::vector<std::string>* rest, std::string* error) {
    SHttpConfig c;
    // "--opt=value" is "--opt value".
    std::vector<std::string> split;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto eq = a.find('=');
        if (i > 0 && a.rfind("--", 0) == 0 && eq != std::string::npos) {
            const std::string name = a.substr(0, eq);
            if (name == "--http" || name == "--http-token-file" || name == "--presets" ||
                name == "--http-host" || name == "--config") {
                split.push_back(name);
                split.push_back(a.substr(eq + 1));
                continue;
            }
        }
        split.push_back(a);
    }
    // The file first, so that the command line wins.
    for (std::size_t i = 1; i + 1 < split.size(); ++i)
        if (split[i] == "--config" && !ReadHttpConfigFile(split[i + 1], c, error))
            return std::nullopt;
    // --config and its value are not this module's own options, so they pass on in rest after the
    // program name. By now every --config file has been read in order, and a later file has
    // overridden an earlier one.
    if (!split.empty()) rest->push_back(split[0]);
    for (std::size_t i = 1; i < split.size(); ++i) {
        const std::string& a = split[i];
        const bool mine =
            a == "--http" || a == "--http-token-file" || a == "--presets" || a == "--http-host";
        if (!mine) {
            rest->push_back(a);
            continue;
        }
        if (i + 1 >= split.size()) {
            *error = a + " needs a value";
            return std::nullopt;
        }
        const std::string v = split[++i];
        if (a == "--http") {
            if (!SetListen(v, c, error)) return std::nullopt;
        } else if (a == "--http-token-file") {
            c.tokenFile = v;
        } else if (a == "--presets") {
            c.presetsFile = v;
        } else {
            c.hosts.push_back(Lower(v));
        }
    }
    return c;
}

std::string HttpUsage() {
    return "HTTP (JSON API, live events, web page):\n"
           "  --http ADDR[:PORT]      serve HTTP there (default off; port 8080)\n"
           "  --http-token-file FILE  the token clients not on loopback must give (made if\n"
           "                          missing, mode 0600)\n"
           "  --presets FILE          where presets are kept (JSON)\n"
           "  --http-host NAME        a host name the page may be reached by (repeatable)\n";
}

// created may be null; error may not. An empty path is refused, since a listener beyond loopback
// cannot work without a token.
std::optional<std::string> LoadOrCreateToken(const std::string& path, bool* created,
                                             std::string* error) {
    if (created) *created = false;
    if (path.empty()) {
        *error = "HTTP on an address other than loopback needs a token file (token-file)";
        return std::nullopt;
    }
    // O_NOFOLLOW makes a symbolic link at the path fail instead of being followed; only ENOENT
    // leads to creating the file, and any other open failure is reported below.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL fails rather than overwriting a file that appeared since the first open.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *error = "cannot create the token file " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        quint32 words[8];
        QRandomGenerator::system()->fillRange(words);
        static const char* HEX = "0123456789abcdef";
        std::string token;
        // Eight random 32-bit words, each written as eight hex digits with the high nibble first,
        // give a 64-character token; 0x00ab12ff becomes "00ab12ff".
        for (quint32 w : words)
            for (int s = 28; s >= 0; s -= 4) token += HEX[(w >> s) & 15];
        const std::string line = token + "\n";
        // A short write and a failed fsync both count as failure; the partial file is then
        // unlinked, so the next start creates it again instead of rejecting it.
        const bool ok =
            ::write(fd, line.data(), line.size()) == ssize_t(line.size()) && ::fsync(fd) == 0;
        ::close(fd);
        if (!ok) {
            ::unlink(path.c_str());
            *error = "cannot write the token file " + path;
            return std::nullopt;
        }
        if (created) *created = true;
        return token;
    }
    if (fd < 0) {
        *error = "cannot read the token file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = "the token file " + path + " is not a regular file";
        return std::nullopt;
    }
    // Any group or other bit (read, write or execute) is refused: 0600 and 0400 pass, while 0640
    // fails.
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        ::close(fd);
        *error = "the token file " + path +
                 " may be read or written by others; allow only its owner (chmod 600)";
        return std::nullopt;
    }
    // One read of at most 4096 bytes; only that much of a larger file is seen.
    std::string data(4096, '\0');
    const ssize_t n = ::read(fd, data.data(), data.size());
    ::close(fd);
    if (n < 0) {
        *error = "cannot read the token file " + path;
        return std::nullopt;
    }
    data.resize(std::size_t(n));
    const std::string token = Trim(data);
    // After Trim the token needs 16 or more characters and no space, tab or line end inside, so
    // two non-empty lines fail.
    if (token.size() < 16 || token.find_first_of(" \t\r\n") != std::string::npos) {
        *error = "the token file " + path +
                 " holds no usable token (one line of 16 or more "
                 "characters)";
        return std::nullopt;
    }
    return token;
}

}  // namespace hmc::gw
