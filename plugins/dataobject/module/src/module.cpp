// QorDataObject: the objects it makes and the registrations it adds at start.
#include <string>

#include "working_objects.h"

namespace qor::dataobject {

namespace {

class TranslatorObject : public sdk::ObjectBase<IQorTranslator> {
public:
    HResult Translate(const char* text, const char** translation, Word) override {
        if (!text) return kFail;
        last_ = sdk::Translate(text, nullptr);
        if (translation) *translation = last_.c_str();
        return kOk;
    }

private:
    std::string last_;
};

// The table editor needs the dialog layer, which this module does not link: it reports
// E_NOTIMPL, and callers keep their tables as they are.
class TablerObject : public sdk::ObjectBase<IQorTabler> {
public:
    HResult EditTable(Word, Word, Word, Word, Word, Word, Word, Word) override { return kNotImpl; }
    HResult EditLists(Word, Word, Word, Word, Word, Word, Word, Word) override { return kNotImpl; }
    HResult Exchange(Word, Word, Word, Word, Word, Word, Word, Word) override { return kNotImpl; }
};

class HelpCommander : public sdk::CommanderBase {
public:
    HResult OnCommand(std::int32_t command, const char** text) override {
        if (command == 0) topic_ = (text && *text) ? *text : "";
        return kOk;
    }

private:
    std::string topic_;
};

class PlainCommander : public sdk::CommanderBase {};

const sdk::CreatorEntry kObjects[] = {
    {"DataMatrix", &sdk::Make<DataMatrixObject>},
    {"Table", &sdk::Make<TableObject>},
    {"Parser", &sdk::Make<ParserObject>},
    {"Optimizer", &sdk::Make<OptimizerObject>},
    {"Process.Treater", &sdk::Make<TreaterObject>},
    {"Process.WaitingMessage", &sdk::Make<WaitingMessage>},
    {"Tabler", &sdk::Make<TablerObject>},
    {"Translator", &sdk::Make<TranslatorObject>},
    {"FileFilter.Native", &sdk::Make<NativeFilter>},
    {"Converter.Spectral", &sdk::Make<UnitConverter>},
    {"Converter.Intensity", &sdk::Make<UnitConverter>},
    {"Commander.Help", &sdk::Make<HelpCommander>},
    {"Commander.Treatment", &sdk::Make<TreatmentCommander>},
    {"Commander.Edit", &sdk::Make<EditCommander>},
    {"Commander.Filter", &sdk::Make<PlainCommander>},
    {"Commander.JpegScale", &sdk::Make<PlainCommander>},
};

} // namespace

} // namespace qor::dataobject

QOR_DEFINE_OBJECT_CREATOR(qor::dataobject::kObjects)

QOR_DEFINE_INIT {
    kernel->AddRegistration("FileManager", "FileFilter.Native", 0, 0, nullptr);
    kernel->AddRegistration("MainWindow", "Commander.Edit", 0, 0, nullptr);
    // Every ordered pair of spectral units converts directly (no loss through the pivot).
    static const char* const kSpectral[] = {"nm", "1/cm", "1/cm abs", "eV"};
    for (const char* kind : {"Spectr", "SpectrS"}) {
        for (const char* from : kSpectral) {
            for (const char* to : kSpectral) {
                if (from == to) continue;
                const std::string key = std::string("Converter.") + kind + "." + from + "." + to;
                kernel->AddRegistration(key.c_str(), "Converter.Spectral", 0, 0, nullptr);
            }
        }
    }
    for (const char* kind : {"Intens", "IntensS"}) {
        for (const auto& [from, to] : {std::pair{"Cnt", "Cnt/sec"}, std::pair{"Cnt/sec", "Cnt"}}) {
            const std::string key = std::string("Converter.") + kind + "." + from + "." + to;
            kernel->AddRegistration(key.c_str(), "Converter.Intensity", 0, 0, nullptr);
        }
    }
    return qor::kOk;
}
