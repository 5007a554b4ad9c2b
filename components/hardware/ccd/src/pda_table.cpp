// The line-scan table files' commands (pda_table.h).
#include "zqhw/ccd/pda_table.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qor/os/number_parser.h"
#include "qor/os/text.h"

namespace zqhw::ccd {

// Turns the text of a table file into an ordered series of requests on a sink. RunPdaTable splits
// the text into tokens with line numbers, then walks them with one shared index; each command
// takes the operands it needs, so line breaks matter only for comments. Requests over
// kPdaMaxRequestBytes are reported as status text instead of being sent. ParsePdaHex16 stops at
// the first character that is not a hex digit and keeps the low 16 bits: "12345" gives 0x2345,
// "0x10" gives 0, and so does null.
uint16_t ParsePdaHex16(const char* text) {
    uint32_t v = 0;
    for (const char* p = text; p && *p; ++p) {
        const char c = *p;
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        v = ((v << 4) | static_cast<uint32_t>(d)) & 0xFFFF;
    }
    return static_cast<uint16_t>(v);
}

void RunPdaTable(std::string_view text, PdaTableSink& sink) {
    // Tokens with their line numbers.
    struct Token {
        std::string text;
        int line;
    };
    std::vector<Token> tokens;
    int line = 0;
    std::string current;
    for (char c : text) {
        // Runs of separators produce no empty tokens, which the command loop relies on when it
        // looks at a token's first character. The line number goes up only after the token ended
        // by the newline is stored, so that token keeps its own line.
        if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
            if (!current.empty()) tokens.push_back({current, line});
            current.clear();
            if (c == '\n') ++line;
        } else {
            current += c;
        }
    }
    if (!current.empty()) tokens.push_back({current, line});

    size_t i = 0;
    // Whether n more tokens are there (n may be a count the file gives: no sum that can wrap).
    auto more = [&](size_t n) { return i <= tokens.size() && n <= tokens.size() - i; };
    // dec and hex each consume one token and answer 0 once the text has run out, so a truncated
    // table gives zero operands instead of reading past the end. A token that is no number also
    // counts as 0, but is consumed.
    QOR_NUMBER_PARSER_BEGIN
    auto dec = [&]() { return i < tokens.size() ? std::atol(tokens[i++].text.c_str()) : 0L; };
    QOR_NUMBER_PARSER_END
    auto hex = [&]() { return i < tokens.size() ? sink.Hex16(tokens[i++].text.c_str()) : uint16_t(0); };
    auto skipped = [&](const char* what, long n) {
        sink.Status(qor::os::Format("Table command skipped: %s of %ld bytes", what, n));
    };
    // One buffer of the largest size serves all the reads; the replies are not looked at.
    std::vector<uint8_t> reply(kPdaMaxRequestBytes);
    while (i < tokens.size()) {
        const std::string& t = tokens[i].text;
        // Drops the remaining tokens of the same line. This is recognised only where a command is
        // expected; among the operands of a command such a token is taken as a value.
        if (t.rfind("//", 0) == 0) {
            const int at = tokens[i].line;
            while (i < tokens.size() && tokens[i].line == at)
                ++i;
            continue;
        }
        ++i;
        if (qor::os::IEquals(t, "VR")) {
            // The declarators are evaluated from left to right, so the calls follow the order in
            // the file. There the index stands before the value, the reverse of the order
            // sink.Request takes.
            const long request = dec(), index = dec(), value = dec(), length = dec();
            const std::string dir = i < tokens.size() ? tokens[i++].text : std::string();
            if (length < 0 || length > static_cast<long>(kPdaMaxRequestBytes)) {
                skipped("VR", length);
                // The data bytes of a refused write are stepped over so that they are not read as
                // commands. A read has none, and a negative length skips nothing.
                if (dir.empty() || dir[0] != '1')
                    i = std::min(tokens.size(), i + static_cast<size_t>(std::max(0L, length)));
                continue;
            }
            // A direction token that starts with 1 is a read; any other one, or a missing one,
            // makes it a write.
            if (!dir.empty() && dir[0] == '1') {
                sink.Request(1, static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                             static_cast<uint16_t>(index), reply.data(), static_cast<uint32_t>(length));
            } else {
                std::vector<uint8_t> data;
                for (long k = 0; k < length && i < tokens.size(); ++k)
                    data.push_back(static_cast<uint8_t>(hex()));
                sink.Request(0, static_cast<uint8_t>(request), static_cast<uint16_t>(value),
                             static_cast<uint16_t>(index), data.data(), static_cast<uint32_t>(data.size()));
            }
            continue;
        }
        const char kind = static_cast<char>(qor::os::AsciiToUpper(t.substr(0, 1))[0]);
        switch (kind) {
        case 'A':
            sink.Request(1, 0xB0, 0, 1, reply.data(), kPdaMaxRequestBytes);
            continue;
        case 'F':
            sink.Request(1, 0xB0, 512, 70, reply.data(), kPdaMaxRequestBytes);
            continue;
        // Four decimal values go out as 16-bit numbers, high byte first, so 300 becomes 0x01,
        // 0x2C. Up to five more tokens follow as plain text without a terminator, with their
        // position 0 to 4 in the value field.
        case 'K': {
            uint8_t block[8];
            for (int k = 0; k < 4; ++k) {
                const long v = dec();
                block[2 * k] = static_cast<uint8_t>(v >> 8);
                block[2 * k + 1] = static_cast<uint8_t>(v);
            }
            sink.Request(0, 0xB0, 0, 75, block, 8);
            for (uint16_t k = 0; k < 5 && i < tokens.size(); ++k) {
                std::string coefficient = tokens[i++].text;
                sink.Request(0, 0xB2, k, 111, coefficient.data(), static_cast<uint32_t>(coefficient.size()));
            }
            continue;
        }
        case 'P':
        case 'Q':
            // The single operand is ignored. At the end of the text this can leave i one past the
            // token count, which the loop condition and more both allow for.
            ++i;
            continue;
        default:
            break;
        }
        // The token already taken is only a leading word here; the number after it selects the
        // action and is also sent as the request's index. "X 9 8000" thus reads one byte with
        // value 0x8000 and index 9.
        const long n = dec();
        const auto index = static_cast<uint16_t>(n);
        switch (n) {
        case 1:
        case 2: {
            const uint16_t value = hex();
            const long length = dec();
            if (length < 0 || length > static_cast<long>(kPdaMaxRequestBytes)) {
                skipped("read", length);
                break;
            }
            sink.Request(1, 0xB2, value, index, reply.data(), static_cast<uint32_t>(length));
            break;
        }
        case 5:
        case 6: {
            const uint16_t value = hex();
            const long count = dec();
            std::vector<uint8_t> data;
            // The data tokens are taken before the count is checked, so a refused write still
            // leaves i at the next command.
            for (long k = 0; k < count && i < tokens.size(); ++k)
                data.push_back(static_cast<uint8_t>(hex()));
            if (count < 0 || count > static_cast<long>(kPdaMaxRequestBytes)) {
                skipped("write", count);
                break;
            }
            sink.Request(0, 0xB2, value, index, data.data(), static_cast<uint32_t>(data.size()));
            break;
        }
        case 7: {
            // One token is passed over, then come a decimal value and a hexadecimal count: "10"
            // means 16 bytes. The count comes from 16 bits and cannot be negative.
            if (i < tokens.size()) ++i;
            const auto value = static_cast<uint16_t>(dec());
            const long count = hex();
            if (!more(static_cast<size_t>(count))) {
                // With fewer tokens left than announced, the rest of the text is dropped and no
                // partial block is sent.
                i = tokens.size();
                break;
            }
            std::vector<uint8_t> data;
            for (long k = 0; k < count; ++k)
                data.push_back(static_cast<uint8_t>(hex()));
            if (count > static_cast<long>(kPdaMaxRequestBytes)) {
                skipped("write", count);
                break;
            }
            sink.Request(0, 0xB2, value, index, data.data(), static_cast<uint32_t>(data.size()));
            break;
        }
        case 8: {
            const auto value = static_cast<uint16_t>(dec());
            const long pairs = dec();
            // Comparing pairs with the token count first keeps the doubling in the next test from
            // wrapping.
            if (pairs < 0 || static_cast<unsigned long>(pairs) > tokens.size() ||
                !more(2 * static_cast<size_t>(pairs))) {
                i = tokens.size();
                break;
            }
            std::vector<uint8_t> data;
            bool tooLong = false;
            // Each pair is a repeat count and a byte: "3 255 2 0" expands to FF FF FF 00 00. After
            // a run that would not fit the loop carries on, so that the remaining pairs are still
            // consumed.
            for (long k = 0; k < pairs; ++k) {
                const long repeat = dec();
                const long b = dec();
                if (repeat < 0 || data.size() + static_cast<size_t>(repeat) > kPdaMaxRequestBytes) {
                    tooLong = true;
                    continue;
                }
                data.insert(data.end(), static_cast<size_t>(repeat), static_cast<uint8_t>(b));
            }
            if (tooLong) {
                skipped("repeat write", pairs);
                break;
            }
            sink.Request(0, 0xB2, value, index, data.data(), static_cast<uint32_t>(data.size()));
            break;
        }
        case 9: {
            const uint16_t value = hex();
            sink.Request(1, 0xB2, value, index, reply.data(), 1);
            break;
        }
        case 10: {
            const uint16_t value = hex();
            uint8_t b = static_cast<uint8_t>(hex());
            sink.Request(0, 0xB2, value, index, &b, 1);
            break;
        }
        case 14:
        case 15:
        case 16:
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
        case 24:
        case 26: {
            // These commands carry no data; the decimal value alone is the message.
            const auto value = static_cast<uint16_t>(dec());
            sink.Request(0, 0xB2, value, index, nullptr, 0);
            break;
        }
        // An unknown number sends nothing and takes no operands, so the tokens after it are read
        // as new commands.
        default:
            break;
        }
    }
}

} // namespace zqhw::ccd
