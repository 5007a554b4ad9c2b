// ZQSystemLib: the in-process server that carries the component type library and the one
// creatable class ZQSimpleDevice (no members; it fires nothing).
#include <zq/zqsystemlib.h>

namespace {

class CZQSimpleDevice : public CComObjectRoot,
                        public IDispatchImpl<CZQSimpleDevice, IZQSimpleDevice>,
                        public IConnectionPointContainer {
public:
    BEGIN_COM_MAP(CZQSimpleDevice)
    COM_INTERFACE_ENTRY(IZQSimpleDevice)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    END_COM_MAP()

    HRESULT FinalConstruct() {
        points_ = new (std::nothrow) qor::com::ConnectionPointContainer(
            GetControllingUnknown(), {DIID__IZQDeviceReqdEvents, DIID__IZQSystemReqdEvents});
        return points_ ? S_OK : E_OUTOFMEMORY;
    }
    void FinalRelease() {
        delete points_;
        points_ = nullptr;
    }
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
        return points_->EnumConnectionPoints(out);
    }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
        return points_->FindConnectionPoint(iid, out);
    }

private:
    qor::com::ConnectionPointContainer* points_ = nullptr;
};

void InitModule(qor::com::ComModule& m) {
    m.SetName("ZQSystemLib");
    m.SetTypeLib({LIBID_ZQSYSTEMLIBLib, 1, 0, "ZQSystemLib 1.0 Type Library"});
    m.AddClass(qor::com::MakeClassEntry<CZQSimpleDevice>(CLSID_ZQSimpleDevice, "ZQSystemLib.ZQSimpleDevice.1",
                                                         "ZQSystemLib.ZQSimpleDevice", "ZQSimpleDevice Class",
                                                         "Apartment", LIBID_ZQSYSTEMLIBLib));
}

} // namespace

QOR_COM_MODULE(InitModule)
