// QorMultiWell: the string table, the creator and the module's toolbar command.
#include "objects.h"
#include "qor/os/resources.h"

// Presents the module to the host: the resource block supplies its texts and toolbar bitmaps, and
// the object table pairs each object name with the function that makes it. The names of the
// mappers and of the export output appear in both places, so a renamed object has to be changed in
// the strings and in the table.
QOR_MODULE_RESOURCES({
    .strings = {{1, "MultiWell"},
                {1000, "MultiWell"}, // the toolbar button's tip and prompt
                {2000, "MultiWell\nMWMapper.Point"},
                {2001, "MultiWell\nMWMapper.XYImage"},
                {2002, "MultiWell\nMWMapper.ZProfile"},
                {2003, "MultiWell\nMWOutput.Export"}},
    .bitmaps = {{0, "MAINTOOLBAR.ACQ.ICON0", "res/multiwell.bmp"},
                {0, "MAINTOOLBAR.ACQ.ICON0M", "res/multiwell.bmp"}},
})

namespace {
using namespace qor::multiwell;
// These names are lookup keys elsewhere: param_file.cpp finds "Sample.MWAcqSetup" by name and
// casts the result to SampleAcqSetup, so the name and class of an entry belong together.
const qor::sdk::CreatorEntry kObjects[] = {
    {"Commander.MultiWell", &qor::sdk::Make<CommanderMultiWell>},
    {"Recorder.MultiWell", &qor::sdk::Make<RecorderMultiWell>},
    {"Supporter.Video", &qor::sdk::Make<VideoSupporter>},
    {"Sample.MultiWell", &qor::sdk::Make<SampleMultiWell>},
    {"Sample.MWMapList", &qor::sdk::Make<SampleMapList>},
    {"Sample.MWAcqSetup", &qor::sdk::Make<SampleAcqSetup>},
    {"MWMapper.Point", &qor::sdk::Make<MapperPoint>},
    {"MWMapper.XYImage", &qor::sdk::Make<MapperXYImage>},
    {"MWMapper.ZProfile", &qor::sdk::Make<MapperZProfile>},
    {"MWOutput.Export", &qor::sdk::Make<OutputExport>},
    {"Area.Navigator", &qor::sdk::Make<AreaNavigator>},
    {"Recorder.Motors", &qor::sdk::Make<RecorderMotors>},
};
} // namespace

QOR_DEFINE_OBJECT_CREATOR(kObjects)
