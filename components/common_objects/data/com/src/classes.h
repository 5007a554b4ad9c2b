// The COM classes over the data objects' core.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include <qor/com/com.h>
#include <qor/os/paths.h>
#include <zq/zqcommonobjects_ids.h>
#include <zq/zqsystemlib.h>

#include "qor/data/axis.h"
#include "qor/data/data_object.h"
#include "qor/data/results.h"

namespace zq::detail {

// Reports a failed file operation as the error-information builder lays it out (the text as
// the error message, `function` under Functions), with the class's ProgID as the source.
HRESULT ReportFileError(REFCLSID clsid, HRESULT hr, const std::string& text, const std::string& function);
// A file name from the caller as the native path to use (os::CallerPath: a script's keeps to the
// path rule); a refused name is reported as the member's failure in *hr (ReportFileError,
// E_ACCESSDENIED) and nothing is read or written.
std::optional<std::string> CallerFile(REFCLSID clsid, BSTR name, qor::os::ScriptUse use, const char* function,
                                      HRESULT* hr);

// Private interface: the core behind one of our data objects.
struct IZQDataCore : IUnknown {
    // Differs from the results interface's id in the last digit only. The ids must stay distinct,
    // since QueryInterface tells the two kinds of object apart by them.
    static constexpr IID uuid = QOR_GUID("B7C01E55-3A7D-4E0B-9C61-2E5D54A1F0A1");
    // Hands out shared ownership, so the caller may keep the core after the COM object is
    // released.
    virtual std::shared_ptr<qor::data::DataObject> SharedCore() = 0;
};
// The same idea for a results container, but with a plain pointer: the container's core is a
// member of the COM object and ends with it, so a caller has to hold the COM object while using
// the pointer.
struct IZQResultsCore : IUnknown {
    static constexpr IID uuid = QOR_GUID("B7C01E55-3A7D-4E0B-9C61-2E5D54A1F0A2");
    virtual qor::data::Results* Core() = 0;
};

// An axis object seen through the core's axis interface.
class ComAxis final : public qor::data::Axis {
public:
    // The CComPtr member takes a reference of its own, so the axis object lives at least as long
    // as this wrapper and the caller keeps its own reference.
    explicit ComAxis(IZQAxis* axis) : axis_(axis) {}
    // Lends the pointer without adding a reference; code that passes it on to a COM caller has to
    // add one.
    IZQAxis* get() const { return axis_; }
    std::vector<double> values() const override;
    bool setValues(const std::vector<double>& values) override;
    std::int32_t units() const override;
    void setUnits(std::int32_t units) override;
    std::string label() const override;
    void setLabel(const std::string& label) override;
    std::shared_ptr<qor::data::Axis> clone() const override;

private:
    CComPtr<IZQAxis> axis_;
};
std::shared_ptr<qor::data::Axis> MakeComAxis(std::int32_t first, std::int32_t count);

// "ZQCommonObjects.ZQDataInterface".
class CZQDataInterface : public CComObjectRoot,
                         public qor::com::IDispatchImpl<CZQDataInterface, IZQDataProvider>,
                         public ISupportErrorInfoImpl<CZQDataInterface>,
                         public IZQDataCore {
public:
    // IZQDataObject and IDispatch are both answered through IZQDataProvider, so a caller reaches
    // the same object whichever of them it asks for. The entry for IZQDataCore is what lets
    // QueryInterface find the core; without it our own objects would look like foreign ones.
    BEGIN_COM_MAP(CZQDataInterface)
    COM_INTERFACE_ENTRY(IZQDataProvider)
    COM_INTERFACE_ENTRY2(IZQDataObject, IZQDataProvider)
    COM_INTERFACE_ENTRY2(IDispatch, IZQDataProvider)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IZQDataCore)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IZQDataObject::uuid};

    // A newly constructed object has a null core_. Creation has to give it one before any member
    // runs, because core() dereferences the pointer unchecked.
    HRESULT FinalConstruct();
    // A new COM object over an existing core (cores made by the core's own operations).
    static HRESULT Wrap(std::shared_ptr<qor::data::DataObject> core, IZQDataObject** out);
    // Returns a copy of the shared_ptr, so the core can outlive this object, and changes made
    // through either holder are seen by both.
    std::shared_ptr<qor::data::DataObject> SharedCore() override { return core_; }
    qor::data::DataObject& core() { return *core_; }

    // The sizes come back as an array through late binding (one LONG has no room for more).
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    // IZQDataObject
    HRESULT Save(BSTR FileName) override;
    HRESULT Load(BSTR FileName) override;
    HRESULT get_FileType(zqSupportedFileType* pVal) override;
    HRESULT put_FileType(zqSupportedFileType newVal) override;
    // A direct caller passes room for one LONG per dimension, not a single value, so it asks
    // get_NumberOfDimensions first.
    HRESULT get_Dimensions(LONG* Dimensions) override;
    HRESULT GetDimension(LONG whichDimension, LONG* dimensionValue) override;
    HRESULT GetOffset(LONG whichDimension, LONG* offsetValue) override;
    // The axis comes back as a COM pointer, whereas the core sees axes through ComAxis, whose
    // get() gives the object behind it.
    HRESULT GetAxis(LONG whichDimension, IZQAxis** axis) override;
    HRESULT GetRawData(VARIANT* rawData) override;
    HRESULT get_DataLayout(zqDataLayout* pVal) override;
    HRESULT DoOperation(zqOperation operation, VARIANT operand1, VARIANT operand2) override;
    HRESULT MakeEven(VARIANT makeEvenBasedOn) override;
    HRESULT get_DataFormat(zqDataObjectDataFormat* pVal) override;
    // `elementDims` points to `numDims` indexes, one per dimension, counted from 1 as in
    // SetElement: in a one-dimensional object of two elements the valid indexes are 1 and 2.
    HRESULT GetElement(LONG numDims, LONG* elementDims, VARIANT* data) override;
    HRESULT DumpToFile(BSTR FileName) override;
    HRESULT get_NumberOfDimensions(LONG* numDims) override;
    HRESULT put_Description(BSTR newVal) override;
    HRESULT get_Description(BSTR* pVal) override;
    HRESULT PerformAnalysis(zqAnalysisOperation operation, VARIANT* result) override;
    // `copy` decides between an array of the caller's own and the one kept in cache_. A shared
    // array may serve again only for the same accumulation, which is why cacheAcc_ is stored
    // beside it.
    HRESULT GetDataAsArray(VARIANT* dataAsSafeArray, VARIANT copy, VARIANT accumulation) override;
    HRESULT GetDataBinned(LONG xBin, LONG yBin, VARIANT* binnedDataAsSafeArray) override;
    HRESULT GetPropertyValue(zqDataItemProperty property, VARIANT* value) override;
    HRESULT GetCycle(LONG* pVal) override;
    // The new object is returned through the out pointer with a reference that the caller
    // releases, as COM requires of objects made for the caller.
    HRESULT MakeCopy(IZQDataObject** dataObjCopy) override;
    // Takes the same index array as GetElement. The value arrives as a VARIANT whatever the
    // object's data format, for example a double 12.0 in an object initialized as zqDFDouble.
    HRESULT SetElement(LONG numDims, LONG* elementDims, VARIANT data) override;
    HRESULT GetSubRegionAsArray(LONG newXStart, LONG newXSize, LONG newYStart, LONG newYSize, LONG newXBin,
                                LONG newYBin, VARIANT* subRegionAsArray) override;
    HRESULT GetSubRegionAsDataObject(LONG newXStart, LONG newXSize, LONG newYStart, LONG newYSize,
                                     LONG newXBin, LONG newYBin, IZQDataObject** subRegion) override;
    HRESULT GetBinnedAsDataObject(LONG newXBin, LONG newYBin, IZQDataObject** binned) override;
    HRESULT OnAbort() override;
    HRESULT ConvertToDouble() override;
    // IZQDataProvider
    HRESULT Initialize(zqDataObjectDataFormat format, LONG numDims, LONG* dims, VARIANT accumMode,
                       VARIANT numAccumulations) override;
    HRESULT SetOffset(LONG whichDimension, LONG offsetValue) override;
    HRESULT SetAxis(LONG whichDimension, IZQAxis* axis, LONG IsDefaultAxis) override;
    HRESULT SetRawData(VARIANT rawData) override;
    HRESULT MakeFakeData(VARIANT functionType) override;
    HRESULT Clear() override;
    HRESULT AppendDataPoint(VARIANT dataPoint) override;
    HRESULT put_CurrentDataPointIndex(LONG newVal) override;
    HRESULT get_CurrentDataPointIndex(LONG* pVal) override;
    HRESULT GetDataPtr(VARIANT* dataPtr) override;
    HRESULT put_SignalIndex(LONG newVal) override;
    HRESULT get_SignalIndex(LONG* pVal) override;
    // Accepts the general interface, so the argument need not be one of this library's objects;
    // only those that answer IZQDataCore have a core to reach directly.
    HRESULT AppendDataObject(IZQDataObject* dataObject) override;
    HRESULT put_AppendMode(zqAppendDataMode newVal) override;
    HRESULT get_AppendMode(zqAppendDataMode* pVal) override;
    HRESULT GetCurrentIndexByDimension(LONG* index, LONG dim) override;
    HRESULT SetPropertyValue(zqDataItemProperty property, VARIANT value) override;
    HRESULT CommitOperation() override;
    HRESULT get_AccumulationIndex(LONG* pVal) override;
    HRESULT put_Cycle(LONG newVal) override;
    HRESULT get_AccumulationCount(LONG* pVal) override;
    // Neither this nor GetNextProperty takes a position, so the place in the walk is kept behind
    // the object. Two callers walking the same object at once would move each other's place.
    HRESULT GetFirstProperty(zqDataItemProperty* property, VARIANT* value) override;
    HRESULT GetNextProperty(zqDataItemProperty* property, VARIANT* value) override;
    HRESULT MakeMirror(IZQDataObject** dataObjCopy) override;
    HRESULT GlueDataObject(IZQDataObject* dataObject, zqGlueDataMode mode, VARIANT overlap) override;
    HRESULT FlipX() override;
    HRESULT GetCurrentAccumulationIndex(LONG* currentIndex) override;

private:
    // An array alone does not show which accumulation it was made for, so the request is compared
    // with cacheAcc_; an empty optional stands for a request that names none.
    bool cacheMatches(std::optional<std::int32_t> acc);
    // Shared because Wrap puts a new COM object over an existing core: several COM objects and a
    // results container can hold the same data, and a change through one shows in the others.
    std::shared_ptr<qor::data::DataObject> core_;
    CComVariant cache_; // the array handed out without copy
    // Belongs to cache_ and has to be set and dropped together with it; a stale value would pair
    // the kept array with the wrong accumulation.
    std::optional<std::int32_t> cacheAcc_;
};

// "ZQCommonObjects.ZQResultsInterface".
class CZQResultsInterface : public CComObjectRoot,
                            public qor::com::IDispatchImpl<CZQResultsInterface, IZQResultsProvider>,
                            public ISupportErrorInfoImpl<CZQResultsInterface>,
                            public IZQResultsCore {
public:
    // Built like the data object's map: the results interface and IDispatch are reached through
    // IZQResultsProvider, and the private IZQResultsCore entry identifies a container of this
    // library.
    BEGIN_COM_MAP(CZQResultsInterface)
    COM_INTERFACE_ENTRY(IZQResultsProvider)
    COM_INTERFACE_ENTRY2(IZQResultsObject, IZQResultsProvider)
    COM_INTERFACE_ENTRY2(IDispatch, IZQResultsProvider)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IZQResultsCore)
    END_COM_MAP()
    static constexpr const IID* kErrorInfoIids[] = {&IZQResultsObject::uuid};

    // Never null, since the core is a member held by value, but valid only while this COM object
    // is alive.
    qor::data::Results* Core() override { return &core_; }
    // Lent pointers handed out through late binding carry a reference of their own.
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override;

    // IZQResultsObject
    HRESULT Save(BSTR FileName) override;
    HRESULT Load(BSTR FileName) override;
    // Starts the walk that GetNextDataObject continues. The position belongs to the container, not
    // to the caller, so a second walk begun in between restarts the first.
    HRESULT GetFirstDataObject(IZQDataObject** dataObj) override;
    HRESULT GetNextDataObject(IZQDataObject** dataObj) override;
    HRESULT get_FileType(zqSupportedFileType* FileType) override;
    HRESULT put_FileType(zqSupportedFileType newVal) override;
    HRESULT put_Description(BSTR newVal) override;
    HRESULT get_Description(BSTR* Description) override;
    HRESULT DumpToFile(BSTR FileName) override;
    HRESULT DoOperation(zqOperation operation, VARIANT operand1, VARIANT operand2) override;
    HRESULT get_DataObjectCount(LONG* count) override;
    HRESULT InterpretAsImage(LONG maxXCount, LONG maxYCount, VARIANT* image) override;
    HRESULT GetDataObjectByIndex(LONG dataObjectIndex, IZQDataObject** dataObj) override;
    HRESULT GetProperty(zqResultsProperty whichProperty, VARIANT* propValue) override;
    HRESULT get_CurrentCycle(LONG* Cycle) override;
    HRESULT MakeCopy(IZQResultsObject** resultObject) override;
    // IZQResultsProvider
    HRESULT AppendResult(IZQResultsObject* resultInterface) override;
    // The id is a VARIANT so that it can be left out: a caller without one passes
    // CComVariant::Missing(). GetDataObjectById is the lookup for objects that were given one.
    HRESULT AppendDataObject(IZQDataObject* dataObj, VARIANT dataObjId) override;
    HRESULT GetDataObjectById(VARIANT dataObjId, IZQDataObject** dataObj, VARIANT Cycle) override;
    HRESULT WriteExperimentInfo(BSTR FileName) override;
    HRESULT Initialize(VARIANT numCycles) override;
    HRESULT Clear() override;
    HRESULT MakeFakeResult(zqDataObjectDataFormat DataFormat, LONG numDataObjects, LONG dimsPerDataObject,
                           LONG* dataObjectDims) override;
    HRESULT SetProperty(zqResultsProperty whichProperty, VARIANT value) override;
    HRESULT AppendUpdate(IZQResultsObject* resultInterface) override;
    HRESULT put_CurrentCycle(LONG newVal) override;
    HRESULT get_CycleCount(LONG* count) override;
    HRESULT GlueResult(IZQResultsObject* resultsObject, zqGlueDataMode mode, VARIANT overlap) override;

private:
    // The COM object of a held core (made on demand for cores the container created).
    IZQDataObject* objectOf(const std::shared_ptr<qor::data::DataObject>& core);
    // Needed after cores leave the container: an entry left in objects_ would keep its COM object,
    // and through that the core and its data, in memory.
    void prune(); // drops the COM objects of cores no longer held
    qor::data::Results core_;
    // Keyed by core address, so asking again for the same core gives the same COM object. The
    // CComPtr holds the reference behind a lent pointer, which therefore lasts until its entry is
    // dropped. A CZQDataInterface stored here also shares its core, so that address cannot be
    // reused by another core while the entry exists.
    std::map<const qor::data::DataObject*, CComPtr<IZQDataObject>> objects_;
};

// Gives shared ownership, unlike ZQDataObjectCore, whose plain pointer is good only as long as the
// COM object. Use this one where the core must be kept, as when a container stores it.
std::shared_ptr<qor::data::DataObject> CoreOf(IUnknown* p);

} // namespace zq::detail
