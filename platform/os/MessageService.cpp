/*
 * Supplies the service the program asks for user answers. When no service is installed, a fallback
 * prints to stderr and answers with the default button. The installed service sits in an atomic
 * pointer that Messages reads on every call. The fallback picks its answer from button bits or
 * message-box flags through DefaultDialogResult and DefaultMessageBoxResult. Utf16ToUtf8 and
 * Utf8ToUtf16 convert message text, putting U+FFFD in place of bad sequences instead of failing.
 */
#include "platform/os/MessageService.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace os {

namespace {

// The low four bits choose the button set and bits 8–11 the default button; the icon bits
// 0x10–0x40 lie outside both masks.
constexpr unsigned MessageBoxButtonMask = 0xF;
constexpr unsigned MessageBoxDefaultMask = 0xF00;
constexpr char32_t ReplacementCharacter = 0xFFFD;

class StderrMessages final : public IMessageService {
public:
    int MessageDialog(const std::u16string& text, int, unsigned buttons, int) override {
        Print(text);
        return DefaultDialogResult(buttons);
    }
    int MessageBox(void*, const std::u16string& text, const std::u16string& caption, unsigned flags) override {
        // Caption and text share one line, e.g. "[message] Save: Done?".
        Print(caption.empty() ? text : caption + u": " + text);
        return DefaultMessageBoxResult(flags);
    }
    void Beep() override {}

private:
    static void Print(const std::u16string& text) {
        const std::string line = "[message] " + Utf16ToUtf8(text) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

StderrMessages g_stderrMessages;
// Atomic, so a service installed on one thread is seen whole on another; the pointee is never
// owned or deleted here.
std::atomic<IMessageService*> g_service{nullptr};

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Only code points up to 0x10FFFF reach this branch, since the only caller builds them
        // from surrogate pairs.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives D83D and then DE00.
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

} // namespace

IMessageService& Messages() {
    IMessageService* service = g_service.load();
    // Installing nullptr brings the stderr fallback back.
    return service ? *service : g_stderrMessages;
}

void SetMessageService(IMessageService* service) {
    g_service.store(service);
}

int ButtonResult(MsgDlgBtn button) {
    switch (button) {
    case mbYes:
        return mrYes;
    case mbNo:
        return mrNo;
    case mbOK:
        return mrOk;
    case mbCancel:
        return mrCancel;
    case mbAbort:
        return mrAbort;
    case mbRetry:
        return mrRetry;
    case mbIgnore:
        return mrIgnore;
    case mbAll:
        return mrAll;
    case mbNoToAll:
        return mrNoToAll;
    case mbYesToAll:
        return mrYesToAll;
    case mbHelp:
        return mrNone;
    }
    return mrNone;
}

int DefaultDialogResult(unsigned buttons) {
    if (buttons & mbOK)
        return mrOk;
    if (buttons & mbYes)
        return mrYes;
    // After OK and Yes, the lowest remaining bit wins: mbNo|mbCancel gives mrNo, while zero or
    // only mbHelp gives mrNone.
    for (unsigned bit = mbYes; bit < mbHelp; bit <<= 1) {
        if (buttons & bit)
            return ButtonResult(static_cast<MsgDlgBtn>(bit));
    }
    return mrNone;
}

namespace {

// A message box's buttons, in the order the box shows them.
std::vector<int> MessageBoxResults(unsigned flags) {
    // Low-bit values 6 to 15 fall to the OK-only set.
    switch (flags & MessageBoxButtonMask) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

} // namespace

int DefaultMessageBoxButton(unsigned flags) {
    // Example: MB_YESNOCANCEL|MB_DEFBUTTON2 gives index 1 (IDNO); MB_YESNO|MB_DEFBUTTON3 names
    // index 2, past its two buttons, so 0 (IDYES) is used.
    const int named = static_cast<int>((flags & MessageBoxDefaultMask) >> 8);
    return named < static_cast<int>(MessageBoxResults(flags).size()) ? named : 0;
}

int DefaultMessageBoxResult(unsigned flags) {
    return MessageBoxResults(flags)[static_cast<size_t>(DefaultMessageBoxButton(flags))];
}

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    // The reserve is a lower bound, since each unit gives one to three bytes and a pair gives
    // four.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Only a high surrogate followed by a low one is combined: D83D DE00 gives 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A lone surrogate of either kind becomes U+FFFD.
            AppendUtf8(out, ReplacementCharacter);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        // A stray continuation byte or a lead byte of F8 or above leaves length 0, which counts as
        // invalid.
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        }
        bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto follow = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            valid = (follow & 0xC0) == 0x80;
            c = (c << 6) | (follow & 0x3F);
        }
        static constexpr char32_t MinimumForLength[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past 0x10FFFF (F4 90 80
        // 80) and encoded surrogates (ED A0 80).
        if (valid)
            valid = c >= MinimumForLength[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (!valid) {
            AppendUtf16(out, ReplacementCharacter);
            // Only the lead byte is skipped: E2 82 41 gives U+FFFD for E2, another for the stray
            // 82, then 'A'.
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += static_cast<size_t>(length);
    }
    return out;
}

} // namespace os
