// Translation of forms through the meta-object adapter: a small form with
// the kinds of components the program's windows have, translated from a
// fixture language file, restored, and written back out as a template.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <memory>

#include "AppLanguage.h"
#include "AppMessages.h"
#include "common/QStringPrinter.h"
#include "FormTexts.h"
#include "IniFile.h"

// Widgets need an application object; it lives for the whole run and is made
// only when tests run (listing the tests needs no platform).
class QtApp : public ::testing::Environment {
 public:
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
  // static and outlive the application object that this environment creates before the first test.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "sorvex_language_tests";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
  }
  // Destroys the application after every test has run, once the test forms, which live on each
  // test's stack, are already gone.
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};
// The test environment is registered during static initialisation. Google Test takes ownership of
// the pointer, so the variable is never read and only forces the call to happen.
[[maybe_unused]] static auto* const g_qtApp = ::testing::AddGlobalTestEnvironment(new QtApp);

// Forms sit in no namespace: the class name is the key's first part.
class TfmLangTest : public QWidget {
  Q_OBJECT

 public:
  // The form is built once per test. Each later widget is parented, directly or through a layout's
  // parent, to the form or to a panel inside it. This makes the form's object tree the place where
  // translation keys find their components.
  TfmLangTest() {
    setWindowTitle("Test form");
    // A dialog of this form opened first, with a button of the same name as
    // one of the form's: it is a form of its own and must not take the key.
    dlgChild = new QDialog(this);
    // The dialog's btnApply shares its name with the form's own button. The fixture's btnApply
    // keys must still reach the form's button, and the test expects the dialog's text to stay
    // "child".
    auto* childButton = new QPushButton("child", dlgChild);
    childButton->setObjectName("btnApply");

    auto* layout = new QVBoxLayout(this);
    // pnlTop is a named container, so a key may name btnApply either flat or as "pnlTop-btnApply".
    // The fixture uses the nested form for the hint.
    auto* pnlTop = new QFrame(this);
    pnlTop->setObjectName("pnlTop");
    auto* top = new QHBoxLayout(pnlTop);
    labPort = new QLabel("Port:", pnlTop);
    labPort->setObjectName("labPort");
    // A Hint key addresses the tool tip. The expectations list pairs "TfmLangTest-labPort-Hint"
    // with toolTip().
    labPort->setToolTip("The reader's port");
    btnApply = new QPushButton("Apply", pnlTop);
    btnApply->setObjectName("btnApply");
    edtName = new QLineEdit(pnlTop);
    edtName->setObjectName("edtName");
    // A TextHint key addresses the placeholder text, and Text addresses the edit's contents. The
    // contents start out empty.
    edtName->setPlaceholderText("name of the format");
    top->addWidget(labPort);
    top->addWidget(btnApply);
    top->addWidget(edtName);
    layout->addWidget(pnlTop);

    cbDefCmt = new QComboBox(this);
    cbDefCmt->setObjectName("cbDefCmt");
    // There are three items, so Items.Strings(0) to (2) are valid. The fixture changes only index
    // 1 and also names index 3, which lies past the end and must change nothing.
    cbDefCmt->addItems({"none", "Mifare UL,DF", "HID"});
    layout->addWidget(cbDefCmt);

    // The group box title is its Caption. Its radio buttons are unnamed, so the only way to reach
    // them is as Items.Strings(i) of the group, numbered in the order Radio() uses.
    rgTranMethod = new QGroupBox("Transfer method", this);
    rgTranMethod->setObjectName("rgTranMethod");
    auto* radios = new QVBoxLayout(rgTranMethod);
    radios->addWidget(new QRadioButton("Imititsiya typing", rgTranMethod));
    radios->addWidget(new QRadioButton("Copy to Clipboard", rgTranMethod));
    layout->addWidget(rgTranMethod);

    // One row and two columns give header sections 0 and 1. Columns<1>.Caption is "Value";
    // Columns<2> lies beyond the columns and must be ignored.
    gridCols = new QTableWidget(1, 2, this);
    gridCols->setObjectName("gridCols");
    gridCols->setHorizontalHeaderLabels({"Byte", "Value"});
    layout->addWidget(gridCols);

    lstLog = new QListWidget(this);
    lstLog->setObjectName("lstLog");
    // The second line is empty, so the test checks that an empty built-in text is restored as
    // empty after translation.
    lstLog->addItems({"first", ""});
    layout->addWidget(lstLog);

    tvTree = new QTreeWidget(this);
    tvTree->setObjectName("tvTree");
    // Items.Strings numbers tree items with the root at 0 and its child, the leaf, at 1. The
    // fixture's Strings(1) is expected to reach the leaf.
    auto* root = new QTreeWidgetItem(tvTree, QStringList{"root"});
    new QTreeWidgetItem(root, QStringList{"leaf"});
    layout->addWidget(tvTree);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName("PageControl1");
    // The pages are made without a parent. addTab below gives them one inside the tab widget,
    // which is why keys may name them either flat or after PageControl1.
    tabMUL = new QWidget;
    tabMUL->setObjectName("tabMUL");
    tabM1K = new QWidget;
    tabM1K->setObjectName("tabM1K");
    auto* page = new QVBoxLayout(tabMUL);
    // edtTemplate sits on a tab page, so keys for it can carry "PageControl1-tabMUL" or only
    // "tabMUL" in front. The excludes test writes both forms.
    edtTemplate = new QLineEdit("%s", tabMUL);
    edtTemplate->setObjectName("edtTemplate");
    page->addWidget(edtTemplate);
    PageControl1->addTab(tabMUL, "Mifare UL,DF");
    PageControl1->addTab(tabM1K, "Mifare 1K/4K");
    layout->addWidget(PageControl1);

    // A second tab widget, with a page holding a label: Qt gives both tab
    // bars named buttons of their own.
    pcHelp = new QTabWidget(this);
    // pcHelp's tab bar gets its own scroll buttons from Qt. The parts test expects those buttons
    // to be neither components nor template keys.
    pcHelp->setObjectName("pcHelp");
    auto* tabHelp = new QWidget;
    tabHelp->setObjectName("tabHelp");
    labHelp = new QLabel("Help", tabHelp);
    labHelp->setObjectName("labHelp");
    pcHelp->addTab(tabHelp, "Help");
    layout->addWidget(pcHelp);
    // A pop-up menu a button carries.
    btnFmtMenu = new QToolButton(this);
    btnFmtMenu->setObjectName("btnFmtMenu");
    // The menu is parented to the tool button, not to the form. It must still count as one of the
    // form's components, and its title is written under a Caption key.
    menuFmt = new QMenu("Formats", btnFmtMenu);
    menuFmt->setObjectName("menuFmt");
    btnFmtMenu->setMenu(menuFmt);
    layout->addWidget(btnFmtMenu);
    // Turning on the clear button makes Qt add an internal action to the edit. The parts test
    // requires that action's name to stay out of the components.
    edtName->setClearButtonEnabled(true);

    // N1 is added to the form's action list as well as parented to it. The parts test still
    // expects its name to appear only once among the components.
    N1 = new QAction("separator", this);
    N1->setObjectName("N1");
    addAction(N1);
    // actAbout has no tool tip of its own, so Qt derives one from its text. The actions test
    // checks that no Hint key is written for it or for N1.
    actAbout = new QAction("&About...", this);
    actAbout->setObjectName("actAbout");
    actExit = new QAction("E&xit", this);
    actExit->setObjectName("actExit");
    actExit->setToolTip("Leave the program");

    // The label has no object name, so no key can address it.
    auto* unnamed = new QLabel("unnamed", this);
    layout->addWidget(unnamed);
  }

  // The fields are raw pointers. The form owns every object through Qt's parent chain and deletes
  // them with itself.
  QDialog* dlgChild;
  QLabel* labPort;
  QPushButton* btnApply;
  QLineEdit* edtName;
  QComboBox* cbDefCmt;
  QGroupBox* rgTranMethod;
  QTableWidget* gridCols;
  QListWidget* lstLog;
  QTreeWidget* tvTree;
  QTabWidget* PageControl1;
  QWidget* tabMUL;
  QWidget* tabM1K;
  QLineEdit* edtTemplate;
  QTabWidget* pcHelp;
  QLabel* labHelp;
  QToolButton* btnFmtMenu;
  QMenu* menuFmt;
  QAction* N1;
  QAction* actAbout;
  QAction* actExit;

  // Takes the i-th radio button of the group in the order findChildren returns them. Nothing
  // checks i, so callers pass only 0 or 1 here.
  QString Radio(int i) const { return rgTranMethod->findChildren<QRadioButton*>()[i]->text(); }
  // Both header items were set in the constructor, so sections 0 and 1 are never null.
  QString Header(int i) const { return gridCols->horizontalHeaderItem(i)->text(); }
};

// Sets the object name and returns the same pointer with its own type, so an object can be
// created, named and stored in one expression.
template <class T>
T* Named(T* AObject, const char* AName) {
  AObject->setObjectName(AName);
  return AObject;
}

// Built as the program's main window is: a main window whose widgets nest in
// group boxes, tab pages and a plain panel, with actions and pop-up menus of
// its own and lists the program fills itself.
class TfmLangMain : public QMainWindow {
  Q_OBJECT

 public:
  TfmLangMain() {
    setWindowTitle("Sorvex");
    // The central widget is named, so a key may name it as a path part, as
    // "TfmLangMain-centralwidget-grFmtPan-edtName-Text" does later.
    auto* central = Named(new QWidget(this), "centralwidget");
    setCentralWidget(central);
    auto* row = new QHBoxLayout(central);

    auto* grMain = Named(new QGroupBox("Reader", central), "grMain");
    auto* left = new QVBoxLayout(grMain);
    cbPorts = Named(new QComboBox(grMain), "cbPorts");
    left->addWidget(cbPorts);
    rgTranMethod = Named(new QGroupBox("Transfer method", grMain), "rgTranMethod");
    auto* radios = new QVBoxLayout(rgTranMethod);
    // These radio buttons are named, so each text can be reached two ways: as rbTyping-Caption or
    // rbClipboard-Caption, and as rgTranMethod-Items.Strings(0) or (1). The template is expected
    // to hold both.
    radios->addWidget(Named(new QRadioButton("Imititsiya typing", rgTranMethod), "rbTyping"));
    radios->addWidget(Named(new QRadioButton("Copy to Clipboard", rgTranMethod), "rbClipboard"));
    left->addWidget(rgTranMethod);
    row->addWidget(grMain);

    auto* grFmtPan = Named(new QGroupBox("Formats", central), "grFmtPan");
    auto* right = new QVBoxLayout(grFmtPan);
    PageControl1 = Named(new QTabWidget(grFmtPan), "PageControl1");
    // Only the first page's combo is kept in a field. cbM1kFmt exists solely in the object tree.
    cbMULFmt = AddPage("tabMUL", "Mifare UL,DF", "cbMULFmt");
    AddPage("tabM1K", "Mifare 1K/4K", "cbM1kFmt");
    right->addWidget(PageControl1);
    // panFmtEdit is a plain widget with no text of its own. It gets no key in the template but can
    // still appear as a path part.
    auto* panFmtEdit = Named(new QWidget(grFmtPan), "panFmtEdit");
    auto* edit = new QVBoxLayout(panFmtEdit);
    labName = Named(new QLabel("Name:", panFmtEdit), "labName");
    edtName = Named(new QLineEdit(panFmtEdit), "edtName");
    edtTemplate = Named(new QLineEdit(panFmtEdit), "edtTemplate");
    for (QWidget* w : std::initializer_list<QWidget*>{labName, edtName, edtTemplate}) edit->addWidget(w);
    right->addWidget(panFmtEdit);
    row->addWidget(grFmtPan);

    actAbout = Named(new QAction("&About...", this), "actAbout");
    actExit = Named(new QAction("E&xit", this), "actExit");
    // The tray menu is parented to the window and carries actAbout, the named separator N1 and
    // actExit, in that order.
    menuTray = Named(new QMenu("Tray", this), "menuTray");
    menuTray->addAction(actAbout);
    N1 = Named(menuTray->addSeparator(), "N1");
    menuTray->addAction(actExit);
    // The context menu has no title, so the expected template has no menuContext key. addMenu
    // creates the Formats submenu as its child, and that submenu is reached as miFormats.
    menuContext = Named(new QMenu(this), "menuContext");
    miFormats = Named(menuContext->addMenu("Formats"), "miFormats");
  }

  QString Radio(int i) const { return rgTranMethod->findChildren<QRadioButton*>()[i]->text(); }

  QComboBox* cbPorts;
  QGroupBox* rgTranMethod;
  QTabWidget* PageControl1;
  QComboBox* cbMULFmt;
  QLabel* labName;
  QLineEdit* edtName;
  QLineEdit* edtTemplate;
  QAction* actAbout;
  QAction* actExit;
  QMenu* menuTray;
  QAction* N1;
  QMenu* menuContext;
  QMenu* miFormats;

 private:
  // The page has no parent until addTab adopts it. The combo's parent is the page, and the new
  // layout is also owned by the page.
  QComboBox* AddPage(const char* APage, const char* ACaption, const char* ACombo) {
    auto* page = Named(new QWidget, APage);
    auto* combo = Named(new QComboBox(page), ACombo);
    (new QVBoxLayout(page))->addWidget(combo);
    PageControl1->addTab(page, ACaption);
    return combo;
  }
};

namespace {

// Holds one checked text: a label for failure messages, a getter on the form, and the values
// expected before and after the fixture loads.
struct Expect {
  const char* what;
  std::function<QString(const TfmLangTest&)> get;
  QString builtIn;
  QString translated;
};

// Every text the fixture file below changes, with its built-in value.
std::vector<Expect> Expectations() {
  // ExpectTexts compares every getter's result with the builtIn column or the translated column,
  // so each entry checks both translation and restore.
  return {
      {"form caption", [](const TfmLangTest& f) { return f.windowTitle(); }, "Test form",
       QString::fromUtf8("Тестовая форма")},
      {"label caption", [](const TfmLangTest& f) { return f.labPort->text(); }, "Port:",
       QString::fromUtf8("Порт:")},
      {"label hint, two lines", [](const TfmLangTest& f) { return f.labPort->toolTip(); },
       "The reader's port", QString::fromUtf8("Порт\nсчитывателя")},
      {"label statusTip by its own name", [](const TfmLangTest& f) { return f.labPort->statusTip(); }, "",
       QString::fromUtf8("статус")},
      {"button caption, quoted, key in other case", [](const TfmLangTest& f) { return f.btnApply->text(); },
       "Apply", QString::fromUtf8("\"Применить\"")},
      {"button hint through a nested key", [](const TfmLangTest& f) { return f.btnApply->toolTip(); }, "",
       QString::fromUtf8("вложенный")},
      {"edit text", [](const TfmLangTest& f) { return f.edtName->text(); }, "", QString::fromUtf8("Иван")},
      {"edit text hint", [](const TfmLangTest& f) { return f.edtName->placeholderText(); },
       "name of the format", QString::fromUtf8("имя формата")},
      {"combo item 1", [](const TfmLangTest& f) { return f.cbDefCmt->itemText(1); }, "Mifare UL,DF",
       QString::fromUtf8("Мифар UL,DF")},
      {"combo item 0 untouched", [](const TfmLangTest& f) { return f.cbDefCmt->itemText(0); }, "none", "none"},
      {"radio group caption", [](const TfmLangTest& f) { return f.rgTranMethod->title(); }, "Transfer method",
       QString::fromUtf8("Способ передачи")},
      {"radio button 0", [](const TfmLangTest& f) { return f.Radio(0); }, "Imititsiya typing",
       QString::fromUtf8("Имитация набора")},
      {"radio button 1", [](const TfmLangTest& f) { return f.Radio(1); }, "Copy to Clipboard",
       QString::fromUtf8("Копировать в буфер")},
      {"header section 1", [](const TfmLangTest& f) { return f.Header(1); }, "Value",
       QString::fromUtf8("Значение")},
      {"list line 1 (empty)", [](const TfmLangTest& f) { return f.lstLog->item(1)->text(); }, "",
       QString::fromUtf8("строка")},
      {"tree node 1 (the leaf)", [](const TfmLangTest& f) { return f.tvTree->topLevelItem(0)->child(0)->text(0); },
       "leaf", QString::fromUtf8("лист")},
      {"tab caption", [](const TfmLangTest& f) { return f.PageControl1->tabText(1); }, "Mifare 1K/4K",
       QString::fromUtf8("Мифар 1К/4К")},
      {"child dialog's button untouched", [](const TfmLangTest& f) {
         return f.dlgChild->findChild<QPushButton*>()->text();
       }, "child", "child"},
      {"component name is no text", [](const TfmLangTest& f) { return f.labPort->objectName(); }, "labPort",
       "labPort"},
  };
}

// The file's lines mix valid keys with keys that must do nothing. The invalid ones cover an index
// past a list, a column past the grid, objectName, an unknown property, a dotted sub-property, a
// missing component, a property an edit lacks, another form, and the bare form name. In the C
// string, "\\n" is a backslash and an n in the file; the expectations want it read as a line
// break. The \\\" pair becomes a quote.
const char kFixture[] =
    "[Global]\nTitle=Test\nLangId=0419\n"
    "[Forms]\n"
    "TfmLangTest-Caption=Тестовая форма\n"
    "TfmLangTest-labPort-Caption=Порт:\n"
    "TfmLangTest-labPort-Hint=Порт\\nсчитывателя\n"
    "TfmLangTest-labPort-statusTip=статус\n"
    "tfmlangtest-BTNAPPLY-caption=\\\"Применить\\\"\n"
    "TfmLangTest-pnlTop-btnApply-Hint=вложенный\n"
    "TfmLangTest-edtName-Text=Иван\n"
    "TfmLangTest-edtName-TextHint=имя формата\n"
    "TfmLangTest-cbDefCmt-Items.Strings(1)=Мифар UL,DF\n"
    "TfmLangTest-cbDefCmt-Items.Strings(3)=beyond the list\n"
    "TfmLangTest-rgTranMethod-Caption=Способ передачи\n"
    "TfmLangTest-rgTranMethod-Items.Strings(0)=Имитация набора\n"
    "TfmLangTest-rgTranMethod-Items.Strings(1)=Копировать в буфер\n"
    "TfmLangTest-gridCols-Columns<1>.Caption=Значение\n"
    "TfmLangTest-gridCols-Columns<2>.Caption=beyond the columns\n"
    "TfmLangTest-lstLog-Items.Strings(1)=строка\n"
    "TfmLangTest-tvTree-Items.Strings(1)=лист\n"
    "TfmLangTest-tabM1K-Caption=Мифар 1К/4К\n"
    "TfmLangTest-labPort-objectName=renamed\n"
    "TfmLangTest-labPort-NoSuchProperty=x\n"
    "TfmLangTest-labPort-Caption.Font=x\n"
    "TfmLangTest-missing-Caption=x\n"
    "TfmLangTest-edtName-Caption=an edit has no caption\n"
    "TOtherForm-Caption=x\n"
    "TfmLangTest=x\n";

// Each test gets a fresh temporary directory that holds the fixture and whatever files the test
// writes.
class FormTranslate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_sFixture = WriteLng("fixture.lng", kFixture);
  }

  // If the file cannot be opened, the failure is recorded and the test goes on. The later load or
  // read then fails on its own.
  QString WriteLng(const char* AName, const QByteArray& AText) {
    const QString path = m_dir.filePath(AName);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(AText);
    return path;
  }

  // Unloads first, so the new file name takes effect on a fresh load. The ASSERT only ends this
  // helper, not the calling test.
  void Load(TAppLanguage& ALang, const QString& APath) {
    ALang.SetLoaded(false);
    ALang.SetFileName(APath);
    ASSERT_TRUE(ALang.SetLoaded(true));
  }

  static void ExpectTexts(const TfmLangTest& AForm, bool ATranslated) {
    for (const Expect& e : Expectations())
      EXPECT_EQ(e.get(AForm), ATranslated ? e.translated : e.builtIn)
          << e.what << (ATranslated ? " (translated)" : " (built-in)");
  }

  QTemporaryDir m_dir;
  QString m_sFixture;
};

TEST_F(FormTranslate, FixtureAppliedPropertyByPropertyThenRestored) {
  TfmLangTest form;
  TAppLanguage lang;
  // The form is registered before any language is loaded, so what it shows now is what the
  // built-in language restores.
  lang.AddForm(&form);
  Load(lang, m_sFixture);
  ExpectTexts(form, true);
  // The fixture has no key for N1, so its text is unchanged.
  EXPECT_EQ(form.N1->text(), QString::fromUtf8("separator"));

  // Back to the built-in language: every changed text comes back.
  lang.SetLoaded(false);
  ExpectTexts(form, false);

  // A second language silent where the first spoke leaves no trace of it.
  Load(lang, m_sFixture);
  // Switching straight from the fixture to a file with one key must put back every text that only
  // the fixture had changed.
  Load(lang, WriteLng("other.lng", "[Forms]\nTfmLangTest-labPort-Caption=Port (B):\n"));
  EXPECT_EQ(form.labPort->text(), "Port (B):");
  EXPECT_EQ(form.windowTitle(), "Test form");
  EXPECT_EQ(form.Radio(0), "Imititsiya typing");
  EXPECT_EQ(form.Header(1), "Value");
}

TEST_F(FormTranslate, TextsTheProgramSetsItselfAreNotRestoredOver) {
  TfmLangTest form;
  TAppLanguage lang;
  lang.AddForm(&form);
  // Set by the program after the form registered, before any language: this
  // is what the built-in language shows.
  form.labPort->setText("Enable");
  // The combo is replaced by two new items. The fixture's Strings(1) applies to the new list, and
  // unloading must bring back these items, not the constructor's.
  form.cbDefCmt->clear();
  form.cbDefCmt->addItems({"HID", "EMM"});
  Load(lang, m_sFixture);
  EXPECT_EQ(form.labPort->text(), QString::fromUtf8("Порт:"));
  EXPECT_EQ(form.cbDefCmt->itemText(1), QString::fromUtf8("Мифар UL,DF"));
  lang.SetLoaded(false);
  EXPECT_EQ(form.labPort->text(), "Enable");
  EXPECT_EQ(form.cbDefCmt->itemText(0), "HID");
  EXPECT_EQ(form.cbDefCmt->itemText(1), "EMM");

  // Set by the program while a language is loaded.
  Load(lang, m_sFixture);
  // Set while a language is loaded. Loading another language and unloading afterwards must both
  // leave this text alone.
  form.labPort->setText("Port: ttyUSB0");
  // A component made after the form registered.
  auto* late = new QPushButton("Late", &form);
  late->setObjectName("btnLate");
  Load(lang, WriteLng("late.lng", "[Forms]\nTfmLangTest-btnLate-Caption=Поздний\n"));
  EXPECT_EQ(late->text(), QString::fromUtf8("Поздний"));
  EXPECT_EQ(form.labPort->text(), "Port: ttyUSB0");
  lang.SetLoaded(false);
  EXPECT_EQ(late->text(), "Late");
  EXPECT_EQ(form.labPort->text(), "Port: ttyUSB0");
}

TEST_F(FormTranslate, ExcludesApplyToAllFormsButNotToOneForm) {
  const QString path = WriteLng("n1.lng",
                                "[Forms]\nTfmLangTest-N1-Caption=Разделитель\n"
                                "TfmLangTest-cbDefCmt-Items.Strings(2)=ХИД\n"
                                "TfmLangTest-labPort-Caption=Порт:\n"
                                // Components named through the widgets they sit in.
                                "TfmLangTest-PageControl1-tabMUL-edtTemplate-Text=шаблон\n"
                                "TfmLangTest-tabMUL-edtTemplate-Text=шаблон\n"
                                "TfmLangTest-pnlTop-btnApply-Caption=Применить\n");
  TfmLangTest form;
  TAppLanguage lang;
  lang.AddForm(&form);
  // The patterns use wildcards. "*-edtTemplate-Text" matches both nested keys for the field, so
  // path parts before the component name do not escape an exclude.
  lang.SetComponentExcludes({"*-N*-Caption", "*-cbDefCmt-Items*", "*-edtTemplate-Text", "*-btnApply-Caption"});
  Load(lang, path);
  EXPECT_EQ(form.N1->text(), "separator");
  EXPECT_EQ(form.cbDefCmt->itemText(2), "HID");
  EXPECT_EQ(form.edtTemplate->text(), "%s");
  EXPECT_EQ(form.btnApply->text(), "Apply");
  EXPECT_EQ(form.labPort->text(), QString::fromUtf8("Порт:"));

  // An explicit Translate of one form is expected to apply the excluded keys as well.
  lang.Translate(&form);
  EXPECT_EQ(form.N1->text(), QString::fromUtf8("Разделитель"));
  EXPECT_EQ(form.cbDefCmt->itemText(2), QString::fromUtf8("ХИД"));
  EXPECT_EQ(form.edtTemplate->text(), QString::fromUtf8("шаблон"));
  EXPECT_EQ(form.btnApply->text(), QString::fromUtf8("Применить"));

  // Patterns of one form's class go; the others stay.
  lang.SetComponentExcludes({"TfmLangTest-labPort-Caption", "tfmlangtest-x", "TOther-x", "TfmLangTestX-y"});
  lang.ClearExcludesForComponent("TFMLANGTEST");
  EXPECT_EQ(lang.ComponentExcludes(), QStringList({"TOther-x", "TfmLangTestX-y"}));
  // Clearing the includes for a class that added none leaves the list shown, which the test treats
  // as the default includes.
  lang.ClearIncludesForComponent("TfmLangTest");
  EXPECT_EQ(lang.ComponentIncludes(), QStringList({"*-caption", "*-*-caption", "*-*-hint", "*-*-text"}));
}

TEST_F(FormTranslate, OnlyTheFirstFormOfAClassAndDestroyedFormsAreSafe) {
  TAppLanguage lang;
  auto first = std::make_unique<TfmLangTest>();
  TfmLangTest second;
  lang.AddForm(first.get());
  lang.AddForm(&second);
  // Adding the same form a second time is ignored, so the list keeps one entry per form in order
  // of registration.
  lang.AddForm(first.get());  // once only
  EXPECT_EQ(lang.TranslateComponents(), QList<QObject*>({first.get(), &second}));
  Load(lang, m_sFixture);
  EXPECT_EQ(first->windowTitle(), QString::fromUtf8("Тестовая форма"));
  // Keys name only the class, so they reach just the first registered form of that class.
  EXPECT_EQ(second.windowTitle(), "Test form");

  // A form destroyed without removing itself is simply gone.
  first.reset();
  EXPECT_EQ(lang.TranslateComponents(), QList<QObject*>({&second}));
  lang.Translate();
  EXPECT_EQ(second.windowTitle(), QString::fromUtf8("Тестовая форма"));
  lang.RemoveForm(&second);
  EXPECT_TRUE(lang.TranslateComponents().isEmpty());
  // A form removed from the list is expected not to be restored when the language unloads.
  lang.SetLoaded(false);
  // Removed: its texts are the program's business now.
  EXPECT_EQ(second.windowTitle(), QString::fromUtf8("Тестовая форма"));
}

TEST_F(FormTranslate, MalformedPathsAddressNothing) {
  // Each key is close to a valid one but breaks a rule: the index must be decimal digits with
  // nothing extra, the list or column part has a fixed shape, and every dash-separated part must
  // be non-empty.
  const char* const keys[] = {
      "TfmLangTest-cbDefCmt-Items.Strings(x)",
      "TfmLangTest-cbDefCmt-Items.Strings()",
      "TfmLangTest-cbDefCmt-Items.Strings(-1)",  // no part of a key holds "-"
      "TfmLangTest-cbDefCmt-Items.Strings(+1)",
      "TfmLangTest-cbDefCmt-Items.Strings( 1)",
      "TfmLangTest-cbDefCmt-Items.Strings(1",
      "TfmLangTest-cbDefCmt-Items.Strings(1)x",
      "TfmLangTest-cbDefCmt-Items.Strings(99999999999)",
      "TfmLangTest-cbDefCmt-Items.Strings(1).Caption",  // three parts
      "TfmLangTest-cbDefCmt-Strings(1)",                // the list's own line, one part
      "TfmLangTest-cbDefCmt-Items",
      "TfmLangTest-cbDefCmt-Items.",
      "TfmLangTest-cbDefCmt-.Strings(1)",
      "TfmLangTest-gridCols-Columns<1>",                // no .Caption
      "TfmLangTest-gridCols-Columns<1>.Hint",
      "TfmLangTest-gridCols-Columns<x>.Caption",
      "TfmLangTest-gridCols-Columns<>.Caption",
      "TfmLangTest-gridCols-Columns(1).Caption",
      "TfmLangTest-gridCols-Columns<1>.Caption.Text",
      "TfmLangTest-labPort-Items.Strings(0)",           // a label has no lines
      "TfmLangTest-labPort-Caption.Font.Name",
      "TfmLangTest-labPort-",
      "TfmLangTest--Caption",
      "TfmLangTest-labPort--Caption",
      "TfmLangTest-",
      "-Caption",
  };
  TfmLangTest form;
  const QList<QObject*> forms{&form};
  QByteArray file = "[Forms]\n";
  for (const char* key : keys) {
    // ResolveFormKey returns something testable as a boolean, and the later tests read its text
    // through ->text.Get(). Here every key must resolve to nothing.
    EXPECT_FALSE(ResolveFormKey(forms, key)) << key;
    file += QByteArray(key) + "=x\n";
  }
  // Positive controls: the same shapes with valid parts do resolve.
  EXPECT_TRUE(ResolveFormKey(forms, "TfmLangTest-cbDefCmt-Items.Strings(1)"));
  EXPECT_TRUE(ResolveFormKey(forms, "TfmLangTest-gridCols-Columns<1>.Caption"));

  TAppLanguage lang;
  lang.AddForm(&form);
  // Loading all the malformed keys at once must leave every built-in text, including combo item 2
  // and header 0, which no expectation covers.
  Load(lang, WriteLng("malformed.lng", file));
  ExpectTexts(form, false);
  EXPECT_EQ(form.cbDefCmt->itemText(2), "HID");
  EXPECT_EQ(form.Header(0), "Byte");
}

TEST_F(FormTranslate, PartsQtBuildsItsControlsFromAreNoComponents) {
  TfmLangTest form;
  QStringList names;
  // Collects the names of the objects that OwnedComponents yields for the form.
  for (QObject* c : OwnedComponents(&form)) names.append(c->objectName());
  for (const char* name : {"labPort", "edtTemplate", "tabMUL", "tabHelp", "labHelp", "menuFmt", "N1"})
    EXPECT_TRUE(names.contains(name)) << name;
  for (const QString& name : names) EXPECT_FALSE(name.startsWith("qt_")) << name.toStdString();
  for (const char* name : {"ScrollLeftButton", "ScrollRightButton", "_q_qlineeditclearaction"})
    EXPECT_FALSE(names.contains(name)) << name;
  // removeDuplicates returns how many entries it removed. Zero shows that the dialog's second
  // btnApply is not counted among the form's components.
  EXPECT_EQ(names.removeDuplicates(), 0) << names.join(' ').toStdString();

  const QList<QObject*> forms{&form};
  EXPECT_FALSE(ResolveFormKey(forms, "TfmLangTest-ScrollLeftButton-Hint"));
  EXPECT_FALSE(ResolveFormKey(forms, "TfmLangTest-pcHelp-ScrollRightButton-Hint"));
  EXPECT_FALSE(ResolveFormKey(forms, "TfmLangTest-_q_qlineeditclearaction-Hint"));
  EXPECT_TRUE(ResolveFormKey(forms, "TfmLangTest-menuFmt-Caption"));
  EXPECT_TRUE(ResolveFormKey(forms, "TfmLangTest-pcHelp-tabHelp-labHelp-Caption"));

  TAppLanguage lang;
  lang.AddForm(&form);
  // A wider include is added so that SaveAs considers more properties. Even then, the scroll
  // buttons and the clear action must write no keys.
  lang.SetComponentIncludes(lang.ComponentIncludes() + QStringList{"*-*-accessibleName"});
  const QString out = WriteLng("parts.lng", "");
  ASSERT_TRUE(lang.SaveAs(out));
  const TIniFile file(out);
  for (const auto& [key, value] : file.ReadSectionValues("Forms")) {
    EXPECT_FALSE(key.contains("Scroll")) << key.toStdString();
    EXPECT_FALSE(key.contains("_q_")) << key.toStdString();
  }
  EXPECT_EQ(file.ReadString("Forms", "TfmLangTest-menuFmt-Caption", ""), "Formats");
}

TEST_F(FormTranslate, AnActionsHintIsItsOwnToolTipOnly) {
  // Qt shows an action's text as its tool tip when it has none of its own;
  // that is no text of the form's, and a translated hint must not freeze it.
  TfmLangTest form;
  TAppLanguage lang;
  lang.AddForm(&form);
  const QString out = WriteLng("actions.lng", "");
  // SaveAs writes into the empty file, which must exist beforehand.
  ASSERT_TRUE(lang.SaveAs(out));
  const TIniFile file(out);
  EXPECT_EQ(file.ReadString("Forms", "TfmLangTest-actAbout-Caption", ""), "&About...");
  EXPECT_FALSE(file.ValueExists("Forms", "TfmLangTest-actAbout-Hint"));
  EXPECT_FALSE(file.ValueExists("Forms", "TfmLangTest-N1-Hint"));
  EXPECT_EQ(file.ReadString("Forms", "TfmLangTest-actExit-Hint", ""), "Leave the program");

  Load(lang, WriteLng("hint.lng",
                      "[Forms]\nTfmLangTest-actAbout-Hint=Справка\n"
                      "TfmLangTest-actExit-Hint=Выйти из программы\n"));
  EXPECT_EQ(form.actAbout->toolTip(), QString::fromUtf8("Справка"));
  EXPECT_EQ(form.actExit->toolTip(), QString::fromUtf8("Выйти из программы"));
  lang.SetLoaded(false);
  EXPECT_EQ(form.actExit->toolTip(), "Leave the program");
  // After restore, actAbout's tool tip again follows its text, without the ampersand. So restore
  // did not freeze the tool tip that had been translated.
  form.actAbout->setText("&Info");
  EXPECT_EQ(form.actAbout->toolTip(), "Info");
}

TEST_F(FormTranslate, AFormTranslatedAloneBeforeRegisteringComesBackToo) {
  TfmLangTest form;
  TAppLanguage lang;
  Load(lang, m_sFixture);
  // Translating an unregistered form is expected to register it, so unloading brings it back as
  // well.
  lang.Translate(&form);
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Тестовая форма"));
  EXPECT_EQ(lang.TranslateComponents(), QList<QObject*>({&form}));
  lang.SetLoaded(false);
  ExpectTexts(form, false);
}

TEST_F(FormTranslate, SaveAsLoadsBackToTheSameTexts) {
  TfmLangTest form;
  // Texts that only survive a file when escaped; the fixture leaves them be.
  const QString twoLines = "line one\nline two\\n \"x\"";
  form.rgTranMethod->setToolTip(twoLines);
  form.gridCols->horizontalHeaderItem(0)->setText("\"quoted\"");
  form.lstLog->item(0)->setText("C:\\dir\\");
  TAppLanguage lang;
  lang.AddForm(&form);
  lang.SetComponentIncludes(lang.ComponentIncludes() +
                            QStringList{"*-*-Items.Strings*", "*-gridCols-Columns*", "*-*-statusTip"});
  // This exclude keeps the placeholder out of the template, as checked below.
  lang.SetComponentExcludes({"*-edtName-TextHint"});
  Load(lang, m_sFixture);  // translated texts, a two-line one among them

  // The file already holds a Global title and another form's key. SaveAs is expected to keep both.
  const QString out = WriteLng("template.lng", "[Global]\nTitle=Kept\n[Forms]\nTfmOld-Caption=kept too\n");
  QString error;
  ASSERT_TRUE(lang.SaveAs(out, &error)) << error.toStdString();
  const TIniFile file(out);
  EXPECT_EQ(file.ReadString("Global", "Title", ""), "Kept");
  EXPECT_EQ(file.ReadString("Forms", "TfmOld-Caption", ""), "kept too");
  // Under the names translators write, once each.
  for (const char* key : {"TfmLangTest-Caption", "TfmLangTest-labPort-Caption", "TfmLangTest-labPort-Hint",
                          "TfmLangTest-edtName-Text", "TfmLangTest-rgTranMethod-Hint",
                          "TfmLangTest-rgTranMethod-Items.Strings(1)", "TfmLangTest-gridCols-Columns<0>.Caption",
                          "TfmLangTest-lstLog-Items.Strings(1)", "TfmLangTest-tvTree-Items.Strings(1)",
                          "TfmLangTest-tabM1K-Caption", "TfmLangTest-labPort-statusTip"})
    EXPECT_TRUE(file.ValueExists("Forms", key)) << key;
  // These keys are expected to be absent: a label's text is written as Caption only, objectName is
  // no text, the TextHint is excluded, the button's status tip was never set, and nested keys are
  // written only in flat form.
  for (const char* key : {"TfmLangTest-labPort-Text", "TfmLangTest-labPort-objectName",
                          "TfmLangTest-edtName-TextHint", "TfmLangTest-btnApply-statusTip",
                          "TfmLangTest-pnlTop-btnApply-Caption"})
    EXPECT_FALSE(file.ValueExists("Forms", key)) << key;
  // A line break in the file is written as backslash-n, and a backslash is written doubled.
  EXPECT_EQ(file.ReadString("Forms", "TfmLangTest-labPort-Hint", ""), QString::fromUtf8("Порт\\nсчитывателя"));
  EXPECT_EQ(file.ReadString("Forms", "TfmLangTest-lstLog-Items.Strings(0)", "<none>"), "C:\\\\dir\\\\");
  // Every message, in order, the built-in text where the language has none.
  const QList<TIniFile::KeyValue> strings = file.ReadSectionValues("Strings");
  // The Strings section holds one key for each message number, from Str1 to Str40 in order.
  ASSERT_EQ(strings.size(), qsizetype(AppMsgNumbers().size()));
  EXPECT_EQ(strings.front().first, "Str1");
  EXPECT_EQ(strings.front().second, "Failed to open profile \"%s\".");
  EXPECT_EQ(strings.back().first, "Str40");

  // What the form shows now...
  std::map<QString, QString> shown;
  const QList<QObject*> forms{&form};
  // Records the text each written key shows now. These values become the reference for reloading
  // the file.
  for (const auto& [key, value] : file.ReadSectionValues("Forms"))
    if (auto t = ResolveFormKey(forms, key)) shown[key] = t->text.Get();
  EXPECT_GE(shown.size(), 20u);
  // ...comes back from the file onto the built-in form, escaped texts too.
  lang.SetLoaded(false);
  EXPECT_EQ(form.windowTitle(), "Test form");
  form.rgTranMethod->setToolTip("changed");
  form.gridCols->horizontalHeaderItem(0)->setText("changed");
  form.lstLog->item(0)->setText("changed");
  Load(lang, out);
  for (const auto& [key, value] : shown) {
    auto t = ResolveFormKey(forms, key);
    ASSERT_TRUE(t) << key.toStdString();
    EXPECT_EQ(t->text.Get(), value) << key.toStdString();
  }
  EXPECT_EQ(form.rgTranMethod->toolTip(), twoLines);
  EXPECT_EQ(form.Header(0), "\"quoted\"");
  EXPECT_EQ(form.lstLog->item(0)->text(), "C:\\dir\\");
  EXPECT_EQ(form.Radio(1), QString::fromUtf8("Копировать в буфер"));

  // A file that cannot be read is not overwritten.
  EXPECT_FALSE(lang.SaveAs(m_dir.path(), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(FormTranslate, AMainWindowWithItsOwnPatterns) {
  TfmLangMain form;
  TAppLanguage lang;
  // Registered first at start, then its own patterns.
  lang.AddForm(&form);
  QStringList excludes = lang.ComponentExcludes();
  excludes << "*-N*-Caption";
  // Some of these names belong to no component of this window. A pattern that matches nothing has
  // no effect.
  for (const char* name : {"cbPorts", "cbMULFmt", "cbM1kFmt", "cbHidFmt", "cbEmFmt", "cbICFmt", "cbExFmt",
                           "edtReplaces", "edtTemplate", "edtName"})
    excludes << QStringLiteral("*-%1-Text").arg(name);
  lang.SetComponentExcludes(excludes);
  lang.SetComponentIncludes(lang.ComponentIncludes() + QStringList{"*-rgTranMethod-Items.Strings*"});
  // Then it fills its lists and fields itself.
  form.cbPorts->addItems({"ttyUSB0", "ttyS0"});
  form.cbMULFmt->addItems({"Wiegand 26 (standard)"});
  form.edtName->setText("W26");
  form.edtTemplate->setText("%d");

  // The template holds the window's texts under flat keys, and none of the
  // program's own.
  const QString tmpl = WriteLng("main.lng", "");
  ASSERT_TRUE(lang.SaveAs(tmpl));
  const TIniFile file(tmpl);
  // The expected map is exact. It holds no combo or edit contents, no N1, no PageControl1 or
  // panFmtEdit, and no untitled menuContext.
  const std::map<QString, QString> expected = {
      {"TfmLangMain-Caption", "Sorvex"},
      {"TfmLangMain-grMain-Caption", "Reader"},
      {"TfmLangMain-rgTranMethod-Caption", "Transfer method"},
      {"TfmLangMain-rgTranMethod-Items.Strings(0)", "Imititsiya typing"},
      {"TfmLangMain-rgTranMethod-Items.Strings(1)", "Copy to Clipboard"},
      {"TfmLangMain-rbTyping-Caption", "Imititsiya typing"},
      {"TfmLangMain-rbClipboard-Caption", "Copy to Clipboard"},
      {"TfmLangMain-grFmtPan-Caption", "Formats"},
      {"TfmLangMain-tabMUL-Caption", "Mifare UL,DF"},
      {"TfmLangMain-tabM1K-Caption", "Mifare 1K/4K"},
      {"TfmLangMain-labName-Caption", "Name:"},
      {"TfmLangMain-actAbout-Caption", "&About..."},
      {"TfmLangMain-actExit-Caption", "E&xit"},
      {"TfmLangMain-menuTray-Caption", "Tray"},
      {"TfmLangMain-miFormats-Caption", "Formats"},
  };
  std::map<QString, QString> written;
  const QList<QObject*> forms{&form};
  for (const auto& [key, value] : file.ReadSectionValues("Forms")) {
    written[key] = value;
    // Every key that is written must resolve back to a component of the window.
    EXPECT_TRUE(ResolveFormKey(forms, key)) << key.toStdString();
  }
  EXPECT_EQ(written, expected);

  // A radio button's text is reached both as the button's caption and as a
  // line of its group; whichever way a language set it, it comes back.
  Load(lang, WriteLng("radio.lng",
                      "[Forms]\nTfmLangMain-rgTranMethod-Items.Strings(1)=Буфер обмена\n"
                      "TfmLangMain-rbClipboard-Caption=В буфер\n"));
  EXPECT_EQ(form.Radio(1), QString::fromUtf8("В буфер"));
  lang.SetLoaded(false);
  EXPECT_EQ(form.Radio(1), "Copy to Clipboard");

  // A translation that names components through the widgets they sit in.
  Load(lang, WriteLng("ru.lng",
                      "[Forms]\n"
                      "TfmLangMain-Caption=Сорвекс\n"
                      "TfmLangMain-grFmtPan-PageControl1-tabMUL-Caption=Мифар UL,DF\n"
                      "TfmLangMain-grMain-rgTranMethod-Items.Strings(1)=Копировать в буфер\n"
                      "TfmLangMain-menuContext-miFormats-Caption=Форматы\n"
                      "TfmLangMain-actExit-Caption=В&ыход\n"
                      "TfmLangMain-grFmtPan-panFmtEdit-labName-Caption=Имя:\n"
                      "TfmLangMain-grFmtPan-panFmtEdit-edtTemplate-Text=шаблон\n"
                      "TfmLangMain-centralwidget-grFmtPan-edtName-Text=имя\n"
                      "TfmLangMain-menuTray-N1-Caption=-\n"));
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Сорвекс"));
  EXPECT_EQ(form.PageControl1->tabText(0), QString::fromUtf8("Мифар UL,DF"));
  EXPECT_EQ(form.Radio(1), QString::fromUtf8("Копировать в буфер"));
  EXPECT_EQ(form.miFormats->title(), QString::fromUtf8("Форматы"));
  EXPECT_EQ(form.actExit->text(), QString::fromUtf8("В&ыход"));
  // actExit has no tool tip of its own, so Qt derives one from the translated text without the
  // ampersand.
  EXPECT_EQ(form.actExit->toolTip(), QString::fromUtf8("Выход"));
  EXPECT_EQ(form.labName->text(), QString::fromUtf8("Имя:"));
  // The excluded Text keys are ignored even when they are reached through a path.
  EXPECT_EQ(form.edtTemplate->text(), "%d");
  EXPECT_EQ(form.edtName->text(), "W26");
  // N1 matches the excluded "*-N*-Caption" pattern, so the separator's text stays empty.
  EXPECT_TRUE(form.N1->text().isEmpty());

  // The program changes its own texts while the language is loaded.
  form.cbMULFmt->clear();
  form.cbMULFmt->addItems({QString::fromUtf8("Виганд 26 (стандартный)")});
  form.labName->setText("Format name:");
  lang.SetLoaded(false);
  EXPECT_EQ(form.windowTitle(), "Sorvex");
  EXPECT_EQ(form.PageControl1->tabText(0), "Mifare UL,DF");
  EXPECT_EQ(form.Radio(1), "Copy to Clipboard");
  EXPECT_EQ(form.miFormats->title(), "Formats");
  EXPECT_EQ(form.actExit->text(), "E&xit");
  // The tool tip is again derived from the restored text, "E&xit" without its ampersand.
  EXPECT_EQ(form.actExit->toolTip(), "Exit");
  EXPECT_EQ(form.labName->text(), "Format name:");
  EXPECT_EQ(form.cbMULFmt->itemText(0), QString::fromUtf8("Виганд 26 (стандартный)"));
  // Unloading the language leaves the program's own port list untouched.
  EXPECT_EQ(form.cbPorts->count(), 2);
}

}  // namespace

#include "FormTranslateTest.moc"
