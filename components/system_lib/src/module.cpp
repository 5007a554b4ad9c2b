// ZQSystemLib: the in-process server that carries the component type library and the one
// creatable class ZQSimpleDevice (no members; it fires nothing).
#include <zq/zqsystemlib.h>

namespace {

class CZQSimpleDevice : public CComObjectRoot,
                        public IDispatchImpl<CZQSimpleDevice, IZQSimpleDevice>,
                        public qor::com::ConnectionPointHolder {
public:
    BEGIN_COM_MAP(CZQSimpleDevice)
    COM_INTERFACE_ENTRY(IZQSimpleDevice)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        // Sets up one connection point for each of the two event interfaces. A failure here makes
        // FinalConstruct fail, and with it the creation of the object.
        return CreatePoints(GetControllingUnknown(), {DIID__IZQDeviceReqdEvents, DIID__IZQSystemReqdEvents})
                   ? S_OK
                   : E_OUTOFMEMORY;
    }
    // Undoes CreatePoints once the last reference is gone.
    void FinalRelease() { DropPoints(); }
};

void InitModule(qor::com::ComModule& m) {
    m.SetName("ZQSystemLib");
    // The library ID, version 1.0 and title are repeated in ZQRegisterSystemTypeLib, so a change
    // has to be made in both places.
    m.SetTypeLib({LIBID_ZQSYSTEMLIBLib, 1, 0, "ZQSystemLib 1.0 Type Library"});
    m.AddClass(qor::com::MakeClassEntry<CZQSimpleDevice>(CLSID_ZQSimpleDevice, "ZQSystemLib.ZQSimpleDevice.1",
                                                         "ZQSystemLib.ZQSimpleDevice", "ZQSimpleDevice Class",
                                                         "Apartment", LIBID_ZQSYSTEMLIBLib));
}

} // namespace

QOR_COM_MODULE(InitModule)
