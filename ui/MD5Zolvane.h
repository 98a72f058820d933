// The main window: its elements, the option handlers, the pickers and the two commands.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "digest/md5.h"
#include "toolkit/controls.h"
#include "toolkit/dialogs.h"
#include "ui/start_path.h"

class ProcessingClock;

class TForm1 : public TForm {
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

    // Start-up state and InfoClear: MD5Zolvane.cpp; the elements and their places:
    // MD5Zolvane_form.cpp.
    void FormCreate();
    void InfoClear();
    // The option handlers and the "..." pickers: mode_handlers.cpp.
    void RadioButton1Click();
    void RadioButton2Click();
    void RadioButton3Click();
    void RadioButton4Click();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    // The commands: commands/calculate_command.cpp (with the folder mode in
    // commands/folder_calculation.cpp) and commands/check_command.cpp; the steps they
    // share (CommandRun, InputPath, DigestForCommand) in commands/command_steps.cpp.
    void BitBtn1Click();
    void BitBtn2Click();

    // The digest of one file with the progress bar moving (commands/command_steps.cpp): the
    // reads run off the window's thread while the window's events run here; all zero when
    // the file cannot be read.
    MD5Digest HashFile(const std::string& path);

    // The path the program was started with, in the box and option of its kind (the
    // Check page for a list); nothing runs until the user presses the button (start_path.cpp).
    void OpenStartPath(const std::string& path, StartPathKind kind);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Closed while a command runs, the program ends at once: no list replaces or removes
    // the old one, the temporary goes, and no thread is waited for (one may hang in a read).
    void closeEvent(QCloseEvent* event) override;

private:
    // While a command runs, neither page's button can start another (a nested command
    // would clear or overwrite what the running one reports); every ending, an error
    // report's too, makes them active again.
    class CommandRun {
    public:
        explicit CommandRun(TForm1& form);
        ~CommandRun();
        CommandRun(const CommandRun&) = delete;
        CommandRun& operator=(const CommandRun&) = delete;

    private:
        TForm1& form_;
        QPointer<QWidget> pressed_;      // the button that had the focus, if one had
        QPointer<QWidget> focusedAfter_; // where the focus went when it was disabled
    };

    // What a path box must name, and the messages when it does not.
    struct PathInput {
        const char* none;    // the box is empty after trimming
        const char* missing; // followed by the trimmed text: it names nothing that exists
        const char* title;
        bool (*exists)(const std::string& path);
    };
    enum class CalculateEnd { Stopped, DigestShown, ListWritten };

    void CreateElements();
    void BindEvents();
    CalculateEnd CalculateFile();
    CalculateEnd CalculateFolder();
    void CheckList(const ProcessingClock& clock);
    void CheckValue(const ProcessingClock& clock);
    // The path the box names: its text as it stands when that exists (a name may end
    // in blanks), else trimmed; nothing after the message of an empty or wrong box.
    std::optional<std::string> InputPath(const TEdit& box, const PathInput& input);
    // The file's digest with the bar in place of the result box; nothing after the
    // read-problem message (naming the path as shown) when it cannot be read.
    std::optional<MD5Digest> DigestForCommand(const std::string& path, const std::string& shown, const char* title);
    // The shared file dialog with its filter, named for screen readers by its purpose.
    void PickFile(TEdit* box, const std::string& filter, const std::string& purpose);
    // A file or folder dropped on a path box of a page (mode_handlers.cpp): it goes to
    // the box of its kind on that page, as if picked there; false when there is none.
    bool DropPath(QWidget* target, const std::string& path, bool folder, bool drop);
    void ShowPicked(TEdit* box, const std::string& path);
    // The folder part of Edit1's trimmed text, not looked at (empty when there is none).
    std::string FolderCandidate() const;
    void ShowProgressInPlaceOfResult();
    void RestoreResultBox();
    // At a command's end: screen readers hear its outcome, what the result box and the
    // status line show (the digest or the pointer, and the processing time).
    void AnnounceOutcome();

    bool centred_ = false;
    bool commandRunning_ = false; // between a CommandRun's start and its end
};

extern TForm1* Form1;

// Sets the look of an input box: active (window colour, enabled) or inactive.
void SetActive(TEdit* box, bool active);
