#pragma once
// Registers a main window (and an operations list) of the test's own with the requests for as long as it
// lives; what was registered before comes back afterwards.
#include "operations/Requests.h"
#include <functional>

namespace testsupport {

class RequestWindows {
public:
    explicit RequestWindows(std::function<QWidget*()> sheetParent)
        : m_sheetParent(operations::requests().setSheetParent(std::move(sheetParent)))
        , m_operationsList(operations::requests().setOperationsList({}))
    {
        operations::requests().setOperationsList(m_operationsList);
    }
    ~RequestWindows()
    {
        operations::requests().setSheetParent(std::move(m_sheetParent));
        operations::requests().setOperationsList(std::move(m_operationsList));
    }
    RequestWindows(const RequestWindows&) = delete;
    RequestWindows& operator=(const RequestWindows&) = delete;

    void setSheetParent(std::function<QWidget*()> sheetParent)
    {
        operations::requests().setSheetParent(std::move(sheetParent));
    }
    void setOperationsList(std::function<engine::OperationsList*()> list)
    {
        operations::requests().setOperationsList(std::move(list));
    }

private:
    std::function<QWidget*()> m_sheetParent;
    std::function<engine::OperationsList*()> m_operationsList;
};

} // namespace testsupport
