/*
 * Turns the command line of pixwell-capture into a TCaptureOptions, or into an error text.
 * ParseWords first splits the arguments into option values and names using the Options table,
 * which also feeds the help text; ParseCaptureOptions then checks each value and settles the name
 * pattern and picture format. The pattern is expanded once as a trial, so a bad name is reported
 * before any picture is taken. ReadCommandLine sits on top, prints help, version or error, and
 * sets the exit code.
 */
#include "tools/pixwell-capture/CaptureOptions.h"

#include "tools/host/CameraRule.h"
#include "tools/host/HostValues.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

constexpr int MaxCount = 1000000;

// One row drives both parsing and help: valueName decides whether ParseWords takes a value, and
// shows up in the syntax column as <N>.
struct TOptionSpec {
    const char* name;        // long name
    char shortName;          // 0: none
    const char* valueName;   // nullptr: a flag
    const char* help;        // "%s" stands for the platform's port example
};

// Rows appear in the help in this order. A new row is accepted by ParseWords at once, but has no
// effect until ParseCaptureOptions asks for its name.
const TOptionSpec Options[] = {
    {"help", 'h', nullptr, "This text."},
    {"version", 0, nullptr, "The version."},
    {"port", 0, "P", "Port slot 1..8, or a device path such as %s (default: the port skyloom stored, else 1)."},
    {"band", 0, "N", "Radio band 1..16, as jumpered on the camera (default: the band skyloom stored, else 1)."},
    {"count", 0, "N", "Pictures to take (default 1)."},
    {"interval", 0, "S",
     "Seconds from one request to the next in a series (default 0: the next request follows the saved picture "
     "at once)."},
    {"timeout", 0, "S", "Seconds to wait for the camera's first packet (default 5)."},
    {"send", 0, "TEXT",
     "Send TEXT to the camera first and print its replies; takes no picture unless NAME or --count is given as "
     "well. TEXT is printable Latin-1, #nnn is the byte nnn (0..255), and it holds 25 bytes at most."},
    {"format", 0, "F", "bmp, png or jpg: the pictures' format (default: by the name's extension; png for -)."},
    {"keep-incomplete", 0, nullptr, "Also save a picture the camera cut off part-way."},
    {"output", 'o', "NAME", "The same as NAME."},
};

const TOptionSpec* FindLong(const std::string& name)
{
    for (const TOptionSpec& o : Options)
        if (name == o.name)
            return &o;
    return nullptr;
}

const TOptionSpec* FindShort(char c)
{
    for (const TOptionSpec& o : Options)
        if (o.shortName == c)
            return &o;
    return nullptr;
}

// What the command line said: the last value of each option, and every NAME.
struct TParsed {
    // Kept in command-line order, which is what lets Value find the last one. "output" never lands
    // here, as ParseWords puts its values into names.
    std::vector<std::pair<std::string, std::string>> values;   // option name, value ("" for flags)
    std::vector<std::string> names;                             // --output values and NAME arguments

    bool IsSet(const char* name) const
    {
        return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    }
    // Gives "" both for an option that is not set and for one given an empty value; IsSet tells
    // the two apart.
    std::string Value(const char* name) const
    {
        std::string last;
        for (const auto& v : values)
            if (v.first == name)
                last = v.second;
        return last;
    }
};

// The options as a Unix command line has them: --name value, --name=value,
// -o value, -ovalue, -h, and "--" before names that begin with '-'. An
// option that takes a value takes the next argument, whatever it is.
bool ParseWords(const std::vector<std::string>& args, TParsed& out, std::string& error)
{
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" is shorter than two characters and so counts as a name, the one that means
        // standard output.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            out.names.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        // Both branches below leave known set to the option that still has to be stored after
        // them, with value filled if it stood in the same word.
        const TOptionSpec* known = nullptr;
        std::string value;
        bool hasValue = false;
        if (a[1] == '-') {
            const size_t eq = a.find('=');
            // The name lies between the dashes and the '=': in "--band=3", eq is 6, so 4
            // characters from index 2 give "band".
            const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            known = FindLong(name);
            if (!known) {
                error = "unknown option --" + name + " (see --help)";
                return false;
            }
            if (eq != std::string::npos) {
                if (!known->valueName) {
                    error = "unexpected value after --" + name + " (see --help)";
                    return false;
                }
                value = a.substr(eq + 1);
                // Set even when nothing follows the '=', so "--output=" yields an empty value
                // instead of swallowing the next argument.
                hasValue = true;
            }
        } else {
            // Short options may be run together (-ho); one that takes a value
            // takes the rest of the word, or the next argument.
            for (size_t k = 1; k < a.size(); ++k) {
                known = FindShort(a[k]);
                if (!known) {
                    error = std::string("unknown option -") + a[k] + " (see --help)";
                    return false;
                }
                if (known->valueName) {
                    if (k + 1 < a.size()) {
                        // An '=' right after the letter is skipped: "-opic.png" and "-o=pic.png"
                        // give the same name.
                        value = a.substr(a[k + 1] == '=' ? k + 2 : k + 1);
                        hasValue = true;
                    }
                    break;
                }
                // A flag with more letters behind it is stored here; the last letter is left to
                // the common code below, or it would be stored twice. "-ho pic.png" stores help
                // here, then takes pic.png as the value of -o.
                if (k + 1 < a.size())
                    out.values.emplace_back(known->name, "");
            }
        }
        if (known->valueName && !hasValue) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            // Moves i on, so the value is not read again as an argument of its own.
            value = args[++i];
        }
        if (std::string(known->name) == "output")
            out.names.push_back(value);
        else
            out.values.emplace_back(known->name, value);
    }
    return true;
}

// The cast matters: tolower is undefined for a negative char, which a byte above 0x7F can be.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The extension of the file name's last part ("" when none).
std::string Suffix(const std::string& fileName)
{
    // Dots in directory names must not count: "a.b/pic" has no extension, while "a.b/pic.PNG"
    // gives "PNG", case kept. A backslash separates as well, on every platform.
    const size_t slash = fileName.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

// Text wrapped the way Unix tools' help columns are (and Qt's parser, which
// the Linux program used before): a line breaks at its last blank once it
// would pass max characters; lines after the first count from their second.
std::vector<std::string> Wrap(const std::string& text, int max)
{
    std::vector<std::string> lines;
    const int len = static_cast<int>(text.size());
    int lineStart = 0;
    int lastBreakable = -1;
    int x = 0;
    for (int i = 0; i < len; ++i) {
        ++x;
        if (text[i] == ' ')
            lastBreakable = i;
        int breakAt = -1;
        int nextLineStart = -1;
        // With max 5, "aaa bbb cc" passes the limit at its sixth character and goes back to the
        // blank at index 3, giving "aaa"; the rest fits as "bbb cc".
        if (x > max && lastBreakable != -1) {
            breakAt = lastBreakable;
            nextLineStart = lastBreakable + 1;
        } else if ((x > max - 1 && lastBreakable == -1) || i == len - 1) {
            // A word without a blank is cut hard once the limit is reached; the end of the text
            // also closes the line.
            breakAt = i + 1;
            nextLineStart = breakAt;
        }
        if (breakAt != -1) {
            lines.push_back(text.substr(lineStart, breakAt - lineStart));
            x = 0;
            lastBreakable = -1;
            lineStart = nextLineStart;
            if (lineStart < len && text[lineStart] == ' ')
                ++lineStart;
            // The loop's ++i then steps past the line's first character, which is why that one is
            // not counted.
            i = lineStart;
        }
    }
    return lines;
}

} // namespace

std::string CaptureUsage(const std::string& portExample, const std::string& storedAt)
{
    std::vector<std::pair<std::string, std::string>> rows;
    for (const TOptionSpec& o : Options) {
        std::string syntax = o.shortName ? std::string("-") + o.shortName + ", " : std::string();
        syntax += std::string("--") + o.name;
        if (o.valueName)
            syntax += std::string(" <") + o.valueName + ">";
        std::string help = o.help;
        // Only the --port row holds a "%s"; it is replaced as plain text, so the help strings
        // never serve as a printf format.
        if (const size_t at = help.find("%s"); at != std::string::npos)
            help.replace(at, 2, portExample);
        rows.emplace_back(syntax, help);
    }
    // The widest syntax sets the column for both tables: "-o, --output <NAME>" has 19 characters,
    // so help starts after 23 and wraps at 56.
    size_t column = 0;
    for (const auto& r : rows)
        column = std::max(column, r.first.size());
    column += 4;   // two blanks before, at least two after
    const auto table = [column](const std::vector<std::pair<std::string, std::string>>& entries) {
        std::string out;
        for (const auto& [syntax, help] : entries) {
            std::string lead = "  " + syntax;
            lead.resize(column, ' ');
            for (const std::string& line : Wrap(help, 79 - static_cast<int>(column))) {
                out += lead + line + "\n";
                // Only the first line of an entry shows the syntax; the following ones are
                // indented by blanks to the same column.
                lead.assign(column, ' ');
            }
        }
        return out;
    };
    return "Usage: pixwell-capture [options] [NAME]\n"
           "Takes pictures with the Pixwell camera and saves them.\n"
           "\n"
           "Options:\n"
           + table(rows)
           + "\n"
             "Arguments:\n"
           + table({{"NAME", "Where the pictures go (default " + DefaultNamePattern + "); - for standard output."}})
           + "\n"
             "NAME is a pattern:\n"
             "  %n  picture number from 1; %3n or %03n pads it to 3 digits\n"
             "  %Y %m %d %H %M %S  local year, month, day, hour, minute, second of the request\n"
             "  %%  a percent sign\n"
             "A series whose NAME has no %n gets -%n before the extension.\n"
             "The extension picks the format: .bmp, .png, .jpg or .jpeg (--format overrides it).\n"
             "NAME - writes each picture to standard output instead (PNG unless --format).\n"
             "\n"
             "Without --port or --band, the port and band skyloom stored for you\n"
             "(" + storedAt + ") are used, and stderr says so.\n"
             "\n"
             "Output: the name of every saved picture and every reply of the camera, one\n"
             "per line (control characters and # of a reply as #nnn). On a terminal a\n"
             "progress line shows meanwhile. With NAME - the replies go to stderr.\n"
             "\n"
             "Exit codes: 0 done, 1 bad usage (a --send text the camera cannot take whole\n"
             "among them: nothing is sent), 2 camera control not registered, 3 port\n"
             "missing, 4 port busy, 5 permission denied, 6 no answer on the band,\n"
             "7 picture not saved, 8 port did not open (also: not a serial device),\n"
             "9 picture incomplete, 130 interrupted.\n";
}

std::optional<TCaptureOptions> ParseCaptureOptions(const std::vector<std::string>& args, std::string& error,
                                                   bool comNames)
{
    // Splitting comes first, so an unknown option is an error even beside --help, whereas a bad
    // value such as --band 99 is not looked at once help or version is set.
    TParsed p;
    if (!ParseWords(args, p, error))
        return std::nullopt;

    TCaptureOptions o;
    o.help = p.IsSet("help");
    o.version = p.IsSet("version");
    if (o.help || o.version)
        return o;

    // A repeated option counts with its last value.
    const auto bad = [&error](const char* option, const std::string& what) {
        error = std::string("--") + option + ": " + what;
        return std::nullopt;
    };
    const auto quoted = [](const std::string& v) { return "\"" + v + "\""; };
    // Recorded apart from the values, because slot and band hold defaults that look no different
    // from a number the user typed.
    o.portGiven = p.IsSet("port");
    o.bandGiven = p.IsSet("band");
    if (p.IsSet("port")) {
        const std::string given = p.Value("port");
        const std::string name = Lower(given);
        std::string v = given;
        // Strips the "com" and an optional final colon: "COM3:" becomes "3" and "COM12" becomes
        // "12". Anything else stays as typed, since lowering the case would change a device path.
        if (comNames && name.size() >= 4 && name.compare(0, 3, "com") == 0)
            v = name.substr(3, name.back() == ':' ? name.size() - 4 : std::string::npos);
        if (!ParsePortValue(v, o.slot, o.devicePath))
            return bad("port", quoted(given) + " is neither a slot 1..8 nor a device path");
    }
    if (p.IsSet("band")) {
        const std::string v = p.Value("band");
        if (!ParseIntValue(v, 1, 16, o.band))
            return bad("band", quoted(v) + " is not a band 1..16");
    }
    const bool countGiven = p.IsSet("count");
    if (countGiven) {
        const std::string v = p.Value("count");
        if (!ParseIntValue(v, 1, MaxCount, o.count))
            return bad("count", quoted(v) + " is not a count 1.." + std::to_string(MaxCount));
    }
    if (p.IsSet("interval")) {
        const std::string v = p.Value("interval");
        if (!ParseSecondsValue(v, 0, o.intervalSec))
            return bad("interval", quoted(v) + " is not a number of seconds");
    }
    if (p.IsSet("timeout")) {
        const std::string v = p.Value("timeout");
        // ParseSecondsValue includes its lower bound, so 0 needs its own refusal here; --interval
        // accepts 0.
        if (!ParseSecondsValue(v, 0, o.timeoutSec) || o.timeoutSec <= 0)
            return bad("timeout", quoted(v) + " is not a number of seconds above 0");
    }
    if (p.IsSet("send")) {
        // Refused whole, as the server does: the control would cut it without a word.
        const TCameraTextCheck checked = CheckCameraTextRule(p.Value("send"));
        if (checked.problem != TCameraTextProblem::None)
            return bad("send", checked.error);
        std::u16string text;
        // Each Latin-1 byte is the number of its character, so widening it is the whole
        // conversion. latin1 still has its '#' escapes; the decoded form is in bytes.
        for (char c : checked.latin1)
            text += char16_t(static_cast<unsigned char>(c));
        o.sendText = text;
    }
    o.keepIncomplete = p.IsSet("keep-incomplete");
    if (p.IsSet("format")) {
        const std::string v = p.Value("format");
        // The "x." in front makes a file name of the value, so --format accepts the same spellings
        // as an extension, "JPEG" included. The test for a dot is needed because "a.png" would
        // otherwise pass as png.
        o.format = PictureFormatOf("x." + v);
        if (o.format.empty() || v.find('.') != std::string::npos)
            return bad("format", quoted(v) + " is not one of bmp, png, jpg");
    }

    // Unlike other options, a repeated --output does not win by being last: it clashes, just as
    // --output together with NAME does.
    if (p.names.size() > 1) {
        error = "only one output name can be given (" + quoted(p.names[1]) + " is another)";
        return std::nullopt;
    }
    const bool nameGiven = !p.names.empty();

    // --send alone takes no picture; a count (even --count 1) or a name asks for one as well.
    // Without --send there is always at least one.
    o.takePictures = !o.sendText || countGiven || nameGiven;
    o.pattern = nameGiven ? p.names.front() : DefaultNamePattern;
    // Reached by "--output=" or an empty argument. From here on, an empty result of
    // ExpandNamePattern can only mean an error.
    if (o.pattern.empty()) {
        error = "the output name is empty";
        return std::nullopt;
    }
    // Returns before the checks on pattern and extension, which mean nothing for a stream;
    // PictureFormatFor falls back to png there.
    o.toStdout = o.pattern == "-";
    if (o.toStdout)
        return o;   // one picture after the other, each whole
    if (o.count > 1 && !PatternHasNumber(o.pattern)) {
        // Without a number a series could overwrite its own pictures.
        const std::string suffix = Suffix(o.pattern);
        // "pic.png" loses its suffix and the dot (7 - 3 - 1 = 3 characters stay) and becomes
        // "pic-%n.png"; "pic" becomes "pic-%n".
        o.pattern = suffix.empty() ? o.pattern + "-%n"
                                   : o.pattern.substr(0, o.pattern.size() - suffix.size() - 1) + "-%n." + suffix;
    }
    std::string patternError;
    // A trial run with picture number 1; the name itself is used only for the checks below.
    const std::string first = ExpandNamePattern(o.pattern, 1, LocalTimeNow(), &patternError);
    if (first.empty()) {
        error = patternError;
        return std::nullopt;
    }
    // Tests the expanded name, as a placeholder may stand in the extension. Skipped when only a
    // text is sent, and passed by any name when --format is set.
    if (o.takePictures && PictureFormatFor(o, first).empty()) {
        error = quoted(first) + ": the name must end in .bmp, .png, .jpg or .jpeg";
        return std::nullopt;
    }
    return o;
}

// Returns an empty string for a placeholder it does not know and explains it in error, which may
// be null. Digits are allowed only before n: number 7 gives "7" for %n and "007" for %3n or %03n,
// while %3Y is refused.
std::string ExpandNamePattern(const std::string& pattern, int number, const std::tm& when, std::string* error)
{
    static const std::string letters = "YmdHMS";
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%') {
            out += c;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        // Stopping once width reaches 100 keeps a long run of digits from overflowing it. A digit
        // left over then stands where the letter should be, so "%1234n" is refused.
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])) && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        // Zero stands for a pattern that ends inside a placeholder; it matches none of the cases
        // and ends in the error branch.
        const char p = j < pattern.size() ? pattern[j] : '\0';
        char buf[32];
        if (p == 'n') {
            // The width is capped at 9, so the result fits buf easily; a number with more digits
            // than the width is printed in full.
            std::snprintf(buf, sizeof buf, "%0*d", std::min(width, 9), number);
            out += buf;
        } else if (j == i + 1 && p == '%') {
            out += '%';
        } else if (const size_t k = p != '\0' ? letters.find(p) : std::string::npos;
                   j == i + 1 && k < letters.size()) {
            // Must stay in the order of letters, since k indexes both: 'H' is at index 3, the
            // hour. tm_year counts from 1900 and tm_mon from 0.
            const int values[] = {when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                                  when.tm_hour, when.tm_min, when.tm_sec};
            std::snprintf(buf, sizeof buf, k == 0 ? "%04d" : "%02d", values[k]);
            out += buf;
        } else {
            if (error)
                *error = "unknown placeholder \"" + pattern.substr(i, j - i + (p == '\0' ? 0 : 1)) + "\" in the name \""
                         + pattern + "\" (see --help)";
            return {};
        }
        // Leaves i on the placeholder's last character; the loop's ++i moves past it.
        i = j;
    }
    return out;
}

std::tm LocalTimeNow()
{
    const std::time_t now = std::time(nullptr);
    // Returns a copy, because localtime hands out a pointer to storage that its next call
    // overwrites.
    return *std::localtime(&now);   // one thread reads the time
}

// Walks placeholders as ExpandNamePattern does but judges none of them; a faulty one is left for
// that function to report.
bool PatternHasNumber(const std::string& pattern)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])))
            ++j;
        if (j < pattern.size() && pattern[j] == 'n')
            return true;
        // The letter (or the second '%' of "%%", so "%%n" stays text) is skipped.
        i = j;
    }
    return false;
}

// Ignores case and folds "jpeg" into "jpg", so callers meet three names only; an empty result
// means the extension is none of these.
std::string PictureFormatOf(const std::string& fileName)
{
    const std::string ext = Lower(Suffix(fileName));
    if (ext == "bmp")
        return "bmp";
    if (ext == "png")
        return "png";
    if (ext == "jpg" || ext == "jpeg")
        return "jpg";
    return {};
}

// The order of precedence: --format, then png for standard output, then the extension. The result
// is empty only in the last case.
std::string PictureFormatFor(const TCaptureOptions& options, const std::string& fileName)
{
    if (!options.format.empty())
        return options.format;
    return options.toStdout ? "png" : PictureFormatOf(fileName);
}

std::optional<TCaptureOptions> ReadCommandLine(const std::vector<std::string>& args, const TCapturePlatform& platform,
                                               const char* version, int& exitCode)
{
    std::string error;
    const std::optional<TCaptureOptions> options = ParseCaptureOptions(args, error, platform.comNames);
    // An empty return does not mean failure: after help or version exitCode stays ceOk, and the
    // caller should end with whatever exitCode says.
    exitCode = ceOk;
    if (!options) {
        std::fprintf(stderr, "pixwell-capture: %s\n", error.c_str());
        exitCode = ceUsage;
        return std::nullopt;
    }
    // Help wins when both it and version are given. Both go to stdout as the output asked for,
    // while errors go to stderr.
    if (options->help) {
        std::fputs(CaptureUsage(platform.portExample, platform.storedAt).c_str(), stdout);
        return std::nullopt;
    }
    if (options->version) {
        std::printf("pixwell-capture %s\n", version);
        return std::nullopt;
    }
    return options;
}
