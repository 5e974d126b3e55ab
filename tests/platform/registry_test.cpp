/*
 * Checks how references such as %NAME% are expanded and how registry values are read as text. One
 * table drives the expansion with a map in place of the environment and, on Windows, the system's
 * own call as well, so a difference between the two shows. The registry test writes values below
 * the current user's root, reads them back through readRegistryText and deletes its keys last.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/environment.h"
#include "base/text.h"
#include "platform/registry.h"
#include "platform/system.h"
#ifdef _WIN32
#include "platform/windows_api.h"
#endif
#include "support/fixtures.h"

namespace kcm {
namespace {

// In the third row the percent sign that closes the unknown name is used up with it. Taken as an
// opening sign again, it would give "%kcm_unknownC:\Windows". A new row has to hold for the
// system's expansion too.
const struct {
    const char* text;
    const char* expanded;
} kExpansions[] = {
    {"%SystemRoot%\\system32;%KCM_EMPTY%x", "C:\\Windows\\system32;x"},
    {"%kcm_unknown%;%SystemRoot%", "%kcm_unknown%;C:\\Windows"},
    // An unknown reference is kept whole and the text after it is read afresh.
    {"%kcm_unknown%SystemRoot%", "%kcm_unknown%SystemRoot%"},
    {"a%%b", "a%%b"},
    {"100% sure", "100% sure"},
    {"%SystemRoot", "%SystemRoot"},
    {"%SystemRoot%%SystemRoot%", "C:\\WindowsC:\\Windows"},
    {"", ""},
};

TEST(RegistryExpansion, ReplacesKnownReferencesAndKeepsTheRestAsWritten) {
    const std::map<std::string, std::string> variables = {{"SYSTEMROOT", "C:\\Windows"}, {"KCM_EMPTY", ""}};
    auto lookup = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = variables.find(toUpper(name));
        // No value keeps the reference as written, while a variable that holds nothing replaces it
        // with nothing, so the two results must stay distinct.
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
    for (const auto& c : kExpansions) EXPECT_EQ(expandEnvironmentReferences(c.text, lookup), c.expanded) << c.text;
}

#ifdef _WIN32
// The same table against the system's own expansion.
TEST(RegistryExpansion, AgreesWithTheSystem) {
    test::EnvGuard env;
    env.set("SystemRoot", "C:\\Windows");
    env.set("KCM_EMPTY", "");
    for (const auto& c : kExpansions) {
        const std::wstring text = widen(c.text);
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::wstring expanded(needed, L'\0');
        ASSERT_EQ(ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed), needed) << c.text;
        // The size counts the closing zero: "100% sure" has nine characters and needs ten. Left
        // in, it would make the comparison fail.
        expanded.resize(needed - 1);
        EXPECT_EQ(narrow(expanded), c.expanded) << c.text;
    }
}

TEST(RegistryText, ExpandableValuesAreResolvedAndOthersReadAsWritten) {
    const std::string subkey = "Software\\KalestrinTest\\registry-" + std::to_string(GetCurrentProcessId());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, widen(subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size is given in bytes and includes the closing zero, hence the one added before the
    // multiplication.
    auto set = [&](const wchar_t* name, DWORD type, const std::wstring& value) {
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    };
    test::EnvGuard env;
    env.set("KCM_REGISTRY_TEST", "C:\\kcm");
    set(L"Path", REG_EXPAND_SZ, L"%KCM_REGISTRY_TEST%\\bin;%kcm_unknown%");
    set(L"Plain", REG_SZ, L"%KCM_REGISTRY_TEST%");
    const DWORD number = 7;
    RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    RegCloseKey(key);

    EXPECT_EQ(readRegistryText(RegistryRoot::CurrentUser, subkey, "Path"), "C:\\kcm\\bin;%kcm_unknown%");
    EXPECT_EQ(readRegistryText(RegistryRoot::CurrentUser, subkey, "Plain"), "%KCM_REGISTRY_TEST%");
    EXPECT_EQ(readRegistryText(RegistryRoot::CurrentUser, subkey, "Number"), std::nullopt);
    EXPECT_EQ(readRegistryText(RegistryRoot::CurrentUser, subkey, "Missing"), std::nullopt);
    EXPECT_EQ(readRegistryText(RegistryRoot::CurrentUser, subkey + "\\absent", "Path"), std::nullopt);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KalestrinTest");
}
#endif

}  // namespace
}  // namespace kcm
