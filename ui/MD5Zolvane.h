// The main window: its elements, the option handlers, the pickers and the two commands.
#pragma once

#include <QWidget>
#include <string>

#include "commands/processing_time.h"
#include "digest/md5.h"
#include "digest/read_stream.h"
#include "lists/folder_listing.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"

class TForm1 : public QWidget {
public:
    TForm1();
    ~TForm1() override;

    // Elements, in the order of the form description.
    TRadioButton* RadioButton1;
    TRadioButton* RadioButton2;
    TEdit* Edit1;
    TEdit* Edit2;
    TSpeedButton* SpeedButton1;
    TSpeedButton* SpeedButton2;
    TBitBtn* BitBtn1;
    TRadioButton* RadioButton3;
    TRadioButton* RadioButton4;
    TEdit* Edit3;
    TEdit* Edit4;
    TSpeedButton* SpeedButton3;
    TBitBtn* BitBtn2;
    TEdit* Edit_CalcMD5;
    TOpenDialog* OpenDialog1;
    TMemo* Memo1;
    TLabel* Label1;
    TProgressBar* ProgressBar1;
    TCheckBox* CheckBox1;
    TLabel* Label3;
    TRadioGroup* RadioGroup1;
    TEdit* Edit_Info;
    TPanel* Panel1;
    TCheckBox* CheckBox2;
    TPageControl* PageControl1;
    TTabSheet* TabSheet1;
    TTabSheet* TabSheet2;
    TEdit* Edit5;
    TSpeedButton* SpeedButton4;
    TLabel* Label2;

    void FormCreate();
    void InfoClear();
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void BitBtn1Click();
    void BitBtn2Click();
    void SpeedButton4Click();

    // The digest of one file with the progress bar moving and events running after
    // every block; all zero when the file cannot be read.
    MD5Digest HashFile(const std::string& path);
    MD5Digest HashStream(ReadStream& stream);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void CreateElements();
    void BindEvents();
    bool CalculateFile(const std::string& path, bool& pointer);
    bool CalculateFolder();
    void CheckList(const ProcessingClock& clock);
    void CheckValue(const ProcessingClock& clock);
    void PickFile(TEdit* box, const std::string& filter);
    std::string FolderCandidate() const;
    void ShowProgressInPlaceOfResult();
    void RestoreResultBox();

    bool centred_ = false;
};

extern TForm1* Form1;

// Sets the look of an input box: active (window colour, enabled) or inactive.
void SetActive(TEdit* box, bool active);
