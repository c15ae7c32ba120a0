// Text helpers the main window's source files share: the wide form of a UTF-8 text, and the filling of the
// "%s" places of the program's message texts.

#pragma once

#include <initializer_list>
#include <string>

#include "platform/os/MessageService.h"

namespace app {

inline std::u16string W(const std::string& text) {
    return os::Utf8ToUtf16(text);
}

// Fills the "%s" places of a text in order, one value each, and writes "%%" as "%". A value is never
// searched for places of its own, so a name that holds "%s" stays as it is; places left over stay as they are.
inline std::string Fill(const std::string& format, std::initializer_list<std::string> values) {
    std::string out;
    out.reserve(format.size());
    auto next = values.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 's' && next != values.end()) {
                out += *next++;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace app
