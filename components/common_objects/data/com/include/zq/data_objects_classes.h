// The COM classes of the data objects and the results container ("ZQCommonObjects.ZQDataInterface",
// "ZQCommonObjects.ZQResultsInterface"), for the module that serves them (ZQCommonObjects, ZQCCD).
#pragma once
#include <memory>

#include <qor/com/module.h>

namespace qor::data {
class DataObject;
class Results;
} // namespace qor::data

// Adds the class to the module's class table (the server calls both, in table order).
void ZQRegisterDataInterfaceClass(qor::com::ComModule& m);
void ZQRegisterResultsInterfaceClass(qor::com::ComModule& m);

// The C++ object behind a data or results object of this library; null for other objects.
// The pointer lives as long as the COM object.
qor::data::DataObject* ZQDataObjectCore(IUnknown* dataObject);
qor::data::Results* ZQResultsCore(IUnknown* resultsObject);
