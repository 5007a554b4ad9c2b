/*
 * Turns a comma-separated controller reply into doubles, after its first character has been
 * checked for an error mark.
 */
#include <list>
#include <string>

#include "qor/os/text.h"
#include "zqhw/controller_comm.h"

HRESULT ParseReplyText(const std::string& text, std::list<double>& values, long& replyError) {
    values.clear();
    if (text.empty()) {
        replyError = -2;
        return E_FAIL;
    }
    if (text[0] == 'e') {
        replyError = -1;
        return E_FAIL;
    }
    // A leading 'o' is skipped, so "o1,2" gives 1 and 2.
    size_t pos = text[0] == 'o' ? 1 : 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        std::string field = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        values.push_back(qor::os::AtoF(field));
        if (comma == std::string::npos) break;
        replyError = 0;
        pos = comma + 1;
    }
    return S_OK;
}
