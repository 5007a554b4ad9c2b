// The user-interface localizer: translates menus, dialogs and single texts from the
// language file "QorLang<code>.ini" of the plug-in root at the moment they are shown, can
// write every text it meets into an export file for translators, and hides menu items,
// toolbar buttons and dialog controls listed in "QorHide.ini".
//
// Language files are data: a translation is only ever shown or compared, never used as a
// format.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qor/os/module.h"

class QWidget;

namespace qor::app {

class UiLocalizer {
public:
    explicit UiLocalizer(std::string pluginRoot = {});

    void setPluginRoot(const std::string& root);
    void setLanguageCode(const std::string& code);
    const std::string& languageCode() const { return code_; }
    bool reducedInterface() const { return reduced_; }
    void setReducedInterface(bool on) { reduced_ = on; }
    void setHideTemplate(bool on) { hideTemplate_ = on; }
    bool exportMode() const { return export_; }
    const std::string& languageFile() const { return languageFile_; }
    const std::string& exportFile() const { return exportFile_; }
    // The modules whose strings are exported in export mode (set by the program).
    void setModuleLister(std::function<std::vector<qor::os::HMODULE>()> lister) {
        modules_ = std::move(lister);
    }

    void OpenLanguageFile();
    static bool NeedsTranslation(const std::string& text);

    // Texts. The returned pointer is the working text, valid until the next translation.
    const char* TranslateStringEx(const char* text, const char* section, char* buffer = nullptr,
                                  size_t size = 0);
    const char* TranslateString(const char* text, qor::os::HMODULE module, char* buffer = nullptr,
                                size_t size = 0);
    std::string Translate(const std::string& text, const std::string& section);
    // A text of the main frame (section "Application").
    std::string TranslateApplication(const std::string& text);
    void TranslateStringList(const std::vector<std::string>& list, const std::string& section);
    void SetModule(qor::os::HMODULE module);

    // Menus (QMenu or QMenuBar).
    int TranslateMainMenu(QWidget* menuBar);
    int TranslateMenu(QWidget* menu, const std::string& name, int depth = 0);
    void ApplyHideMenu(QWidget* menu, const std::string& name, int depth = 0);
    bool IsHidden(const std::string& section, const std::string& key);

    // Dialogs. Flags: 0x4 no widening of changed controls, 0x8 no list or combo items,
    // 0x20 no widening at all.
    void TranslateDialog(QWidget* dialog, const std::string& name, std::uint32_t flags);
    void TranslateDialogControls(QWidget* window, const std::string& name, std::uint32_t flags, int& margin);
    void ApplyHideDialog(QWidget* dialog, const std::string& name);
    static std::vector<int> ParseIntList(const std::string& text);

    void ExportModuleStrings();

private:
    std::string lookup(const std::string& text, const std::string& section, bool convertLineFeeds);
    void widen(QWidget* control, const std::string& text, std::uint32_t flags, int& margin);
    std::string hideFile() const;
    std::string hideTemplateFile() const;

    std::string root_;
    std::string code_;
    std::string languageFile_;
    std::string exportFile_;
    std::string working_;
    std::string moduleSection_;
    qor::os::HMODULE module_ = nullptr;
    bool moduleSet_ = false;
    bool export_ = false;
    bool exported_ = false;
    bool reduced_ = true;
    bool hideTemplate_ = false;
    std::vector<const void*> translatedMenus_;
    std::function<std::vector<qor::os::HMODULE>()> modules_;
};

// The byte-164 stand-in for a line feed in language files ("¤").
std::string ToLanguageFileText(const std::string& text);
std::string FromLanguageFileText(const std::string& text);

} // namespace qor::app
