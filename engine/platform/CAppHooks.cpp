#include "CAppHooks.h"

#include <cstdio>

namespace {

// Without a front end there is nobody to ask: messages go to standard error.
class CStderrHooks : public CAppHooks {
public:
    void ShowMessage(const CString& text) override { std::fprintf(stderr, "%s\n", text.operator const char*()); }
    void PumpMessages() override {}
};

CStderrHooks g_stderrHooks;
CAppHooks* g_hooks = &g_stderrHooks;

} // namespace

CAppHooks& CAppHooks::Current() { return *g_hooks; }

CAppHooks* CAppHooks::Install(CAppHooks* hooks) {
    CAppHooks* previous = g_hooks;
    g_hooks = hooks ? hooks : &g_stderrHooks;
    return previous;
}

int AfxMessageBox(const CString& text, UINT /*nType*/) {
    CAppHooks::Current().ShowMessage(text);
    return 1; // IDOK: the only button
}
