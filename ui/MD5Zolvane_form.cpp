// The form description: every element with its place, size, caption and settings.
#include "ui/MD5Zolvane.h"

#include <QWidget>
#include <limits>

namespace {

// Check boxes and option buttons are at least as wide as their captions need, so a
// wider font than the one the layout was drawn for never clips them.
template <typename T>
T* FitCaption(T* control)
{
    const int need = control->sizeHint().width();
    if (control->width() < need) control->resize(need, control->height());
    return control;
}

} // namespace

void TForm1::CreateElements()
{
    setWindowTitle(QStringLiteral(" MD5 - Zolvane"));
    setFont(FormFont(13));
    setFixedSize(737, 425);
    setAutoFillBackground(true);

    Label1 = new TLabel(this, "Журнал замечаний");
    SetBounds(Label1, 8, 249, 129, 16);
    Label1->adjustSize();

    Panel1 = new TPanel(this);
    SetBounds(Panel1, 0, 400, 737, 25);
    Edit_Info = new TEdit(Panel1);
    SetBounds(Edit_Info, 4, 3, 729, 19);
    Edit_Info->setReadOnly(true);
    Edit_Info->setFrame(false);
    SetColor(Edit_Info, clBtnFace);

    Edit_CalcMD5 = new TEdit(this);
    SetBounds(Edit_CalcMD5, 52, 218, 477, 24);
    // No border, a soft lowered bevel, the button-face colour.
    Edit_CalcMD5->setFrame(false);
    SetColor(Edit_CalcMD5, clBtnFace);
    Edit_CalcMD5->setStyleSheet(QStringLiteral("QLineEdit { background: palette(button); border-style: solid; "
                                               "border-width: 1px; border-color: palette(mid) palette(light) "
                                               "palette(light) palette(mid); }"));

    ProgressBar1 = new TProgressBar(this);
    SetBounds(ProgressBar1, 52, 218, 621, 24);
    ProgressBar1->raise(); // in front of the result box

    PageControl1 = new TPageControl(this);
    SetBounds(PageControl1, 0, 0, 737, 209);

    // Page 1: calculate
    TabSheet1 = new TTabSheet(PageControl1, "Расчёт md5-суммы");
    SpeedButton1 = new TSpeedButton(TabSheet1);
    SetBounds(SpeedButton1, 696, 13, 24, 23);
    SpeedButton2 = new TSpeedButton(TabSheet1);
    SetBounds(SpeedButton2, 696, 79, 24, 23);
    RadioButton1 = new TRadioButton(TabSheet1, "Файл");
    SetBounds(RadioButton1, 12, 15, 61, 17);
    RadioButton1->SetChecked(true);
    RadioButton2 = new TRadioButton(TabSheet1, "Папка");
    SetBounds(RadioButton2, 12, 81, 65, 17);
    Edit1 = new TEdit(TabSheet1);
    SetBounds(Edit1, 80, 12, 617, 24);
    Edit2 = new TEdit(TabSheet1);
    SetBounds(Edit2, 80, 78, 617, 24);
    CheckBox1 = new TCheckBox(TabSheet1, "Создать файл Info_md5.txt");
    SetBounds(CheckBox1, 80, 44, 193, 17);
    CheckBox2 = new TCheckBox(TabSheet1, "Включая подкаталоги");
    SetBounds(CheckBox2, 80, 110, 169, 17);
    RadioGroup1 = new TRadioGroup(TabSheet1, " При создании файла Info_md5.txt ", {"буквы строчные", "ЗАГЛАВНЫЕ"}, 2);
    SetBounds(RadioGroup1, 368, 114, 297, 49);
    RadioGroup1->SetItemIndex(0);
    BitBtn1 = new TBitBtn(TabSheet1, "Рассчитать");
    SetBounds(BitBtn1, 4, 144, 105, 27);

    // Page 2: check
    TabSheet2 = new TTabSheet(PageControl1, "Проверка");
    SpeedButton3 = new TSpeedButton(TabSheet2);
    SetBounds(SpeedButton3, 696, 17, 24, 23);
    Label3 = new TLabel(TabSheet2, "(для одного файла)");
    SetBounds(Label3, 36, 76, 126, 16);
    Label3->adjustSize();
    SpeedButton4 = new TSpeedButton(TabSheet2);
    SetBounds(SpeedButton4, 696, 101, 24, 23);
    Label2 = new TLabel(TabSheet2, "Файл");
    SetBounds(Label2, 48, 103, 35, 16);
    Label2->adjustSize();
    RadioButton3 = new TRadioButton(TabSheet2, "File.md5");
    SetBounds(RadioButton3, 12, 19, 73, 17);
    RadioButton3->SetChecked(true);
    Edit3 = new TEdit(TabSheet2);
    SetBounds(Edit3, 92, 16, 605, 24);
    RadioButton4 = new TRadioButton(TabSheet2, "md5-сумма строкой -->");
    SetBounds(RadioButton4, 12, 59, 169, 17);
    Edit4 = new TEdit(TabSheet2);
    SetBounds(Edit4, 188, 56, 265, 24);
    Edit4->setMaxLength(std::numeric_limits<int>::max()); // no length limit
    BitBtn2 = new TBitBtn(TabSheet2, "Проверить");
    SetBounds(BitBtn2, 4, 144, 105, 27);
    Edit5 = new TEdit(TabSheet2);
    SetBounds(Edit5, 92, 100, 605, 24);

    Memo1 = new TMemo(this);
    SetBounds(Memo1, 4, 268, 729, 125);
    SetColor(Memo1, clBtnFace);
    Memo1->SetText("\n");

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->Filter = "*.md5; *.txt|*.md5; *.txt|*.txt|*.txt|*.*|*.*";

    for (QWidget* control :
         {static_cast<QWidget*>(RadioButton1), static_cast<QWidget*>(RadioButton2), static_cast<QWidget*>(CheckBox1),
          static_cast<QWidget*>(CheckBox2), static_cast<QWidget*>(RadioButton3), static_cast<QWidget*>(RadioButton4)})
        FitCaption(control);

    // The initial texts of the form; start-up empties them.
    Edit1->SetText("Edit1");
    Edit2->SetText("Edit2");
    Edit3->SetText("Edit3");
    Edit4->SetText("Edit4");
    Edit_Info->SetText("Edit_Info");
    Edit_CalcMD5->SetText("Edit_CalcMD5");

    // A table reads better by hand.
    // clang-format off
    const std::pair<QObject*, const char*> names[] = {
        {RadioButton1, "RadioButton1"}, {RadioButton2, "RadioButton2"}, {Edit1, "Edit1"},
        {Edit2, "Edit2"},               {SpeedButton1, "SpeedButton1"}, {SpeedButton2, "SpeedButton2"},
        {BitBtn1, "BitBtn1"},           {RadioButton3, "RadioButton3"}, {RadioButton4, "RadioButton4"},
        {Edit3, "Edit3"},               {Edit4, "Edit4"},               {SpeedButton3, "SpeedButton3"},
        {BitBtn2, "BitBtn2"},           {Edit_CalcMD5, "Edit_CalcMD5"}, {Memo1, "Memo1"},
        {Label1, "Label1"},             {ProgressBar1, "ProgressBar1"}, {CheckBox1, "CheckBox1"},
        {Label3, "Label3"},             {RadioGroup1, "RadioGroup1"},   {Edit_Info, "Edit_Info"},
        {Panel1, "Panel1"},             {CheckBox2, "CheckBox2"},       {PageControl1, "PageControl1"},
        {TabSheet1, "TabSheet1"},       {TabSheet2, "TabSheet2"},       {Edit5, "Edit5"},
        {SpeedButton4, "SpeedButton4"}, {Label2, "Label2"}};
    // clang-format on
    for (auto [element, name] : names) element->setObjectName(QString::fromLatin1(name));
    setObjectName(QStringLiteral("Form1"));

    // What a screen reader says of the boxes and buttons that have no caption of their
    // own: the caption of their option or label.
    const std::pair<QWidget*, const char*> spoken[] = {
        {Edit1, "Файл"},
        {Edit2, "Папка"},
        {Edit3, "File.md5"},
        {Edit4, "md5-сумма строкой"},
        {Edit5, "Файл (для одного файла)"},
        {Edit_CalcMD5, "Результат"},
        {Edit_Info, "Строка состояния"},
        {Memo1, "Журнал замечаний"},
        {ProgressBar1, "Ход обработки файла"},
        {SpeedButton1, "Выбрать файл"},
        {SpeedButton2, "Выбрать папку"},
        {SpeedButton3, "Выбрать md5-файл"},
        {SpeedButton4, "Выбрать файл для проверки"},
    };
    for (auto [element, name] : spoken) element->setAccessibleName(QString::fromUtf8(name));

    // Tab order: the status line first, then the result box, the pages and the journal.
    QWidget* order[] = {Edit_Info,
                        Edit_CalcMD5,
                        PageControl1,
                        RadioButton1,
                        RadioButton2,
                        Edit1,
                        Edit2,
                        CheckBox1,
                        CheckBox2,
                        RadioGroup1->Item(0),
                        RadioGroup1->Item(1),
                        BitBtn1,
                        RadioButton3,
                        Edit3,
                        RadioButton4,
                        Edit4,
                        BitBtn2,
                        Edit5,
                        Memo1};
    for (size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}
