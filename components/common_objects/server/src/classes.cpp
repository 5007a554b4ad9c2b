/*
 * Fills a ComModule with the module name, the type library and one entry per creatable class, each
 * tying a CLSID to its ProgIDs and its implementing type. The entries are added in a fixed order.
 * The data and results classes register themselves through their own functions, and only when
 * QOR_HAVE_DATA_OBJECTS is defined.
 */
#include "classes.h"

#include "axis.h"
#include "converter.h"
#include "event_info.h"
#include "logger.h"

#if defined(QOR_HAVE_DATA_OBJECTS)
#include <zq/data_objects_classes.h>
#endif

namespace zq {

void InitCommonObjectsModule(qor::com::ComModule& m) {
    using qor::com::MakeClassEntry;
    // Prefix of every ProgID built here: with "ZQEventInfo.1" it gives the versioned name
    // "ZQCommonObjects.ZQEventInfo.1", and without the suffix the version-independent one.
    const std::string lib = "ZQCommonObjects.";
    m.SetName("ZQCommonObjects");
    m.SetTypeLib({LIBID_ZQCOMMONOBJECTSLib, 1, 0, "ZQCommonObjects 1.0 Type Library"});
    m.AddClass(MakeClassEntry<CZQEventInfo>(CLSID_ZQEventInfo, lib + "ZQEventInfo.1", lib + "ZQEventInfo",
                                            "ZQEventInfo Class", "Both", LIBID_ZQCOMMONOBJECTSLib));
#if defined(QOR_HAVE_DATA_OBJECTS)
    // Called between the event info and axis entries to keep the table order, so it should not be
    // merged with the other conditional call below.
    ZQRegisterDataInterfaceClass(m);
#endif
    m.AddClass(MakeClassEntry<CZQAxisInterface>(CLSID_ZQAxisInterface, lib + "ZQAxisInterface.1",
                                                lib + "ZQAxisInterface", "ZQAxisInterface Class", "Both",
                                                LIBID_ZQCOMMONOBJECTSLib));
#if defined(QOR_HAVE_DATA_OBJECTS)
    ZQRegisterResultsInterfaceClass(m);
#endif
    m.AddClass(MakeClassEntry<CZQLoggerInterface, true>(CLSID_ZQLoggerInterface, lib + "ZQLoggerInterface.1",
                                                        lib + "ZQLoggerInterface", "ZQLoggerInterface Class",
                                                        "Both", LIBID_ZQCOMMONOBJECTSLib));
    m.AddClass(MakeClassEntry<CZQConverterInterface>(
        CLSID_ZQConverterInterface, lib + "ZQConverterInterface.1", lib + "ZQConverterInterface",
        "ZQConverterInterface Class", "Both", LIBID_ZQCOMMONOBJECTSLib));
}

} // namespace zq
