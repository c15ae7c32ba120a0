#pragma once

// The batch window: finds every frame file of one kind below a chosen folder and converts each into an LPC
// frame-list file beside it, listing what it found and the result of each conversion.

#include <QDialog>

#include <memory>
#include <string>

#include "app/EasyFileSearch.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace core {
class TBoxList;
}

namespace app {

class TBatchForm final : public QDialog {
public:
    static constexpr int ClientWidth = 513;
    static constexpr int ClientHeight = 454;

    explicit TBatchForm(QWidget* parent = nullptr);
    ~TBatchForm() override;

    QLineEdit* edFolder = nullptr;
    QPushButton* Button1 = nullptr;
    QLabel* Label1 = nullptr;
    QListWidget* lbFiles = nullptr;
    QLabel* Label2 = nullptr;
    QListWidget* lbRes = nullptr;
    QPushButton* bbClose = nullptr;
    // The search; FileNames "*.krs" unless changed.
    TEasyFileSearch EFS;

    // Asks for the root folder and, unless cancelled, searches it and converts what it found.
    void Button1Click();
    // Searches folder and converts every file found.
    void RunBatch(const std::string& folder);

private:
    void EFSFileFound(const TFileInformations& entry);
    void EFSChangeFolder(const std::string& newPath);
    // Loads one file and saves it as LPC; false (logged with the reason) when either step fails.
    bool ConvertFile(const std::string& source, const std::string& target);

    std::unique_ptr<core::TBoxList> m_list;
};

// Shows the batch window modally.
void ShowBatchForm(QWidget* parent = nullptr);

} // namespace app
