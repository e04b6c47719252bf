/*
 * Walks JSON text once, without building a document, and keeps a stack of the open objects and
 * arrays whose keys and indexes spell the pointer of the current value. lineOfPointer compares
 * that path with the wanted one at the start of each value and returns the line reached. It checks
 * no syntax, so callers pass text that has already parsed.
 */
#include "server/admin/json_lines.h"

#include <cctype>
#include <vector>

namespace dsserver::admin {
namespace {

struct Level {
    bool object = false;
    std::string key;    // the key of the member being read (objects)
    std::size_t index = 0;  // the element being read (arrays)
};

// The escaping of JSON pointers: a/b~c becomes a~1b~0c. Going character by character keeps an
// added ~ from being escaped again.
std::string escapeToken(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// An empty stack gives the empty pointer, which names the whole document.
std::string pathOf(const std::vector<Level>& stack) {
    std::string path;
    for (const Level& l : stack) {
        path.push_back('/');
        path.append(l.object ? escapeToken(l.key) : std::to_string(l.index));
    }
    return path;
}

// A JSON string from its opening quote; the position after it. Escapes are kept as written, which is
// enough for keys made of plain letters.
std::size_t readString(std::string_view d, std::size_t at, std::string& out) {
    out.clear();
    // A backslash is dropped and the next character taken as it is, so an escaped quote does not
    // end the string. Without a closing quote the result lies past the end, which stops the
    // caller's loop.
    for (++at; at < d.size() && d[at] != '"'; ++at) {
        if (d[at] == '\\' && at + 1 < d.size()) ++at;
        out += d[at];
    }
    return at + 1;
}

}  // namespace

unsigned lineOfOffset(std::string_view d, std::size_t offset) {
    unsigned line = 1;
    for (std::size_t i = 0; i < offset && i < d.size(); ++i)
        if (d[i] == '\n') ++line;
    return line;
}

unsigned lineOfPointer(std::string_view d, const std::string& pointer) {
    std::vector<Level> stack;
    unsigned line = 1;
    bool expectKey = false;
    std::string text;
    auto valueStarts = [&]() { return pathOf(stack) == pointer; };
    for (std::size_t i = 0; i < d.size();) {
        char c = d[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':') {
            ++i;
            continue;
        }
        if (c == ',') {
            if (!stack.empty() && stack.back().object) expectKey = true;
            // Elements count from 0, so the second element of "servers" is reached as /servers/1
            // after one comma.
            if (!stack.empty() && !stack.back().object) ++stack.back().index;
            ++i;
            continue;
        }
        if (c == '}' || c == ']') {
            if (!stack.empty()) stack.pop_back();
            ++i;
            continue;
        }
        if (c == '"' && expectKey) {
            i = readString(d, i, text);
            stack.back().key = text;
            expectKey = false;
            continue;
        }
        // Tested before the bracket is pushed, so an object or array is found on the line of its
        // opening bracket.
        if (valueStarts()) return line;
        if (c == '{' || c == '[') {
            stack.push_back(Level{c == '{', {}, 0});
            expectKey = c == '{';
            ++i;
            continue;
        }
        if (c == '"') {
            i = readString(d, i, text);
            continue;
        }
        // Skips a number, true, false or null. It stops at white space too, leaving a newline for
        // the main loop to count.
        while (i < d.size() && d[i] != ',' && d[i] != '}' && d[i] != ']' && !std::isspace(static_cast<unsigned char>(d[i])))
            ++i;
    }
    return 0;
}

}  // namespace dsserver::admin
