/*
 * Finds, reads and applies language files: INI files whose Global section names the language,
 * whose Forms section holds new component texts and whose Strings section holds the numbered
 * messages. SetLoaded opens the file, reads Global, installs the messages and keeps the INI
 * object, then calls Translate. ApplyForms first restores each form's recorded texts, then
 * resolves every Forms key to one text, records that text's built-in value the first time a
 * language changes it, and sets the new value. Unload removes the messages and the INI object and
 * restores recorded texts. SaveAs writes the forms' present texts and every message back in the
 * same escaped form.
 */
#include "AppLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>
#include <map>
#include <utility>

#include "AppConfig.h"
#include "AppMessages.h"
#include "AppUtils.h"
#include "IniFile.h"

namespace {

const QString kGlobalSect = QStringLiteral("Global");
const QString kNil = QStringLiteral("nil");

// A LangId that HexToInt rejects with EConvertError reads as 0, the built-in language's id, so
// FindLangIndex never finds such a file.
int32_t ReadLangId(const TIniFile& AIni) {
  try {
    return HexToInt(AIni.ReadString(kGlobalSect, QStringLiteral("LangId"), QString()));
  } catch (const EConvertError&) {
    return 0;
  }
}

// For example, message 12 is stored under the key "Str12".
QString MsgKey(int N) { return QStringLiteral("Str%1").arg(N); }

bool AnyMatch(const QStringList& APatterns, const QString& AKey) {
  return std::any_of(APatterns.begin(), APatterns.end(),
                     [&](const QString& p) { return WildcardMatch(p, AKey); });
}

void RemovePatternsOf(QStringList& APatterns, const QString& AClassName) {
  // The "-" keeps class "TEdit" from matching patterns of "TEditor": it removes "tedit-*-hint"
  // (case ignored) but not "TEditor-caption".
  const QString prefix = AClassName + u'-';
  APatterns.removeIf([&](const QString& p) { return p.startsWith(prefix, Qt::CaseInsensitive); });
}

}  // namespace

bool ReadLangInfo(const QString& AFileName, TLangInfo& AInfo) {
  const TIniFile ini(AFileName);
  if (ini.LoadFailed()) return false;
  AInfo.sTitle = ini.ReadString(kGlobalSect, QStringLiteral("Title"), QString());
  AInfo.sAuthor = ini.ReadString(kGlobalSect, QStringLiteral("Author"), QString());
  AInfo.nLangId = ReadLangId(ini);
  return true;
}

QString GetLanguagesDir() { return FindLanguagesDir(GetAppDir()); }

QString FindLanguagesDir(const QString& AAppDir) {
  const QString beside = AAppDir + QStringLiteral("/Languages");
  if (QFileInfo(beside).isDir()) return beside;
  const QString installed =
      QDir::cleanPath(AAppDir + QStringLiteral("/" SORVEX_SHARE_FROM_BIN "/Languages"));
  // With neither folder present it still returns the one beside the program, and EnumLanguages
  // then finds nothing there.
  return QFileInfo(installed).isDir() ? installed : beside;
}

void EnumLanguages(TALangs& ALangs, const QString& ADir) {
  ALangs.clear();
  // Name filters of QDir ignore case unless told otherwise, as the program's
  // home system did; the order must not depend on the directory's.
  QFileInfoList files =
      QDir(ADir).entryInfoList({QStringLiteral("*.lng")}, QDir::Files | QDir::Readable, QDir::NoSort);
  // The case-insensitive order comes first and the exact comparison only breaks ties, so the order
  // is fixed even for "A.lng" and "a.lng": 'A' sorts before 'a' by code.
  std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
    const int ci = a.fileName().compare(b.fileName(), Qt::CaseInsensitive);
    return ci != 0 ? ci < 0 : a.fileName() < b.fileName();
  });
  for (const QFileInfo& f : files) {
    TLangInfo info;
    // sFileName is set here because ReadLangInfo fills only the Global values.
    if (!ReadLangInfo(f.filePath(), info)) continue;
    info.sFileName = f.fileName();
    ALangs.push_back(std::move(info));
  }
}

int FindLangIndex(const TALangs& ALangs, int32_t ALangId) {
  if (ALangId == 0) return -1;
  for (size_t i = 0; i < ALangs.size(); ++i)
    if (ALangs[i].nLangId == ALangId) return static_cast<int>(i);
  return -1;
}

int StartLangIndex(const TALangs& ALangs, int32_t AStored) {
  const int stored = FindLangIndex(ALangs, AStored);
  // The system id is used only when the stored id finds no file; its low 16 bits are compared with
  // each file's LangId.
  return stored >= 0 ? stored : FindLangIndex(ALangs, SystemLangId() & 0xFFFF);
}

QString MakeLangPath(const QString& AName, const QString& ADir) {
  if (AName.isEmpty() || AName.startsWith(u'/')) return AName;
  return ADir + u'/' + AName;
}

QString EscapeLngValue(const QString& AValue) {
  QString out;
  out.reserve(AValue.size() + 8);
  for (qsizetype i = 0; i < AValue.size(); ++i) {
    const QChar c = AValue[i];
    if (c == u'\r' || c == u'\n') {
      out += QLatin1String("\\n");
      // Skipping the LF after a CR turns "a\r\nb" into a single escape, "a\nb", not two.
      if (c == u'\r' && i + 1 < AValue.size() && AValue[i + 1] == u'\n') ++i;
    } else if (c == u'\\') {
      out += QLatin1String("\\\\");
    } else {
      out += c;
    }
  }
  // This runs after the loop, so only a quote pair that wraps the whole value is escaped: "Hi" in
  // quotes becomes \"Hi\", while a lone quote stays as it is.
  if (out.size() >= 2 && out.front() == u'"' && out.back() == u'"')
    out = QLatin1String("\\\"") + out.mid(1, out.size() - 2) + QLatin1String("\\\"");
  return out;
}

QString UnescapeLngValue(const QString& AValue) {
  QString out;
  out.reserve(AValue.size());
  for (qsizetype i = 0; i < AValue.size(); ++i) {
    const QChar c = AValue[i];
    if (c != u'\\') {
      out += c;
      continue;
    }
    // A trailing backslash is dropped, and an unknown escape such as \t drops both characters, so
    // Unescape(Escape(x)) gives back x except that every line break becomes LF.
    if (++i >= AValue.size()) break;
    const QChar next = AValue[i];
    if (next == u'"' || next == u'\\')
      out += next;
    else if (next == u'n')
      out += u'\n';
  }
  return out;
}

TAppLanguage::TAppLanguage()
    : m_aComponentIncludes{QStringLiteral("*-caption"), QStringLiteral("*-*-caption"),
                           QStringLiteral("*-*-hint"), QStringLiteral("*-*-text")},
      FFormsSect(QStringLiteral("Forms")),
      FStringsSect(QStringLiteral("Strings")) {}

TAppLanguage::~TAppLanguage() { Unload(); }

bool TAppLanguage::SetLoaded(bool AValue, QString* AError) {
  if (!AValue) {
    Unload();
    return true;
  }
  if (Loaded()) return true;
  auto ini = std::make_unique<TIniFile>(m_sFilename);
  if (ini->LoadFailed()) {
    if (AError) *AError = m_sFilename + QStringLiteral(": ") + ini->LoadError();
    return false;
  }
  m_sTitle = ini->ReadString(kGlobalSect, QStringLiteral("Title"), QString());
  m_sAuthor = ini->ReadString(kGlobalSect, QStringLiteral("Author"), QString());
  m_nLangId = ReadLangId(*ini);
  m_sStdProfile = ini->ReadString(kGlobalSect, QStringLiteral("StdProfile"), QString());

  std::map<int, QString> texts;
  for (int n : AppMsgNumbers()) {
    // The default kNil tells a missing key from an empty one, so a key present but empty installs
    // an empty message in place of the built-in text.
    const QString v = ini->ReadString(FStringsSect, MsgKey(n), kNil);
    if (v != kNil) texts.emplace(n, UnescapeLngValue(v));
  }
  InstallAppMsgTable(this, std::move(texts));
  // m_oIni must be set before Translate, because ApplyForms does nothing while it is null.
  m_oIni = std::move(ini);
  Translate();
  return true;
}

void TAppLanguage::Unload() {
  RemoveAppMsgTable(this);
  m_oIni.reset();
  m_sTitle.clear();
  m_sAuthor.clear();
  m_nLangId = 0;
  m_sStdProfile.clear();
  // The built-in language: every text a language changed gets its own back.
  DropDeadEntries();
  for (FormEntry& e : m_aTranslateForms) RestoreForm(e);
}

QString TAppLanguage::StdProfileFile() const {
  if (!Loaded() || m_sStdProfile.isEmpty()) return QString();
  const QString path = MakeLangPath(m_sStdProfile);
  return QFileInfo(path).isFile() ? path : QString();
}

QList<QObject*> TAppLanguage::TranslateComponents() const {
  QList<QObject*> forms;
  for (const FormEntry& e : m_aTranslateForms)
    if (e.form) forms.append(e.form.data());
  return forms;
}

// Registered forms keep their records, so their built-in texts survive. Null and repeated forms
// are skipped, and forms left out lose their records, so a later unload does not restore them.
void TAppLanguage::SetTranslateComponents(const QList<QObject*>& AForms) {
  std::vector<FormEntry> entries;
  for (QObject* f : AForms) {
    if (!f || std::any_of(entries.begin(), entries.end(), [f](const FormEntry& e) { return e.form == f; }))
      continue;
    if (FormEntry* old = EntryOf(f)) {
      entries.push_back(std::move(*old));
    } else {
      entries.push_back(FormEntry{f, {}});
    }
  }
  m_aTranslateForms = std::move(entries);
}

void TAppLanguage::AddForm(QObject* AForm) {
  if (!AForm || EntryOf(AForm)) return;
  m_aTranslateForms.push_back(FormEntry{AForm, {}});
}

void TAppLanguage::RemoveForm(QObject* AForm) {
  // Entries whose form has been destroyed are removed together with the named one.
  std::erase_if(m_aTranslateForms, [AForm](const FormEntry& e) { return e.form == AForm || !e.form; });
}

void TAppLanguage::ClearIncludesForComponent(const QString& ACompClassName) {
  RemovePatternsOf(m_aComponentIncludes, ACompClassName);
}

void TAppLanguage::ClearExcludesForComponent(const QString& ACompClassName) {
  RemovePatternsOf(m_aComponentExcludes, ACompClassName);
}

TAppLanguage::FormEntry* TAppLanguage::EntryOf(QObject* AForm) {
  for (FormEntry& e : m_aTranslateForms)
    if (e.form == AForm) return &e;
  return nullptr;
}

void TAppLanguage::DropDeadEntries() {
  // A destroyed form or component leaves its records behind; drop them
  // before anything is looked up, so that a new object at the same address
  // is never taken for the old one.
  std::erase_if(m_aTranslateForms, [](const FormEntry& e) { return !e.form; });
  for (FormEntry& e : m_aTranslateForms)
    std::erase_if(e.texts, [](const TextRecord& r) { return !r.text.Alive(); });
}

// After this, touched is false for every record, so the next ApplyForms reads each built-in value
// again.
void TAppLanguage::RestoreForm(FormEntry& AEntry) {
  for (TextRecord& r : AEntry.texts) {
    // A text the program has set since belongs to the program now.
    if (r.touched && r.text.Get() == r.applied) r.text.Set(r.builtIn);
    r.touched = false;
  }
}

bool TAppLanguage::Included(const QString& AKey) const { return AnyMatch(m_aComponentIncludes, AKey); }

bool TAppLanguage::Excluded(const QString& AKey) const { return AnyMatch(m_aComponentExcludes, AKey); }

void TAppLanguage::Translate() { ApplyForms(nullptr); }

void TAppLanguage::Translate(QObject* AComponent) {
  if (!AComponent || !m_oIni) return;
  // A form translated before it registered would keep the language for good:
  // only registered forms get their texts back.
  AddForm(AComponent);
  ApplyForms(AComponent);
}

void TAppLanguage::ApplyForms(QObject* AOnly) {
  if (!m_oIni) return;
  DropDeadEntries();
  // A single form passed in is the only one restored and translated; otherwise every live
  // registered form is.
  const QList<QObject*> forms = AOnly ? QList<QObject*>{AOnly} : TranslateComponents();
  for (QObject* f : forms)
    if (FormEntry* e = EntryOf(f)) RestoreForm(*e);

  for (const auto& [key, value] : m_oIni->ReadSectionValues(FFormsSect)) {
    const std::optional<TResolvedKey> target = ResolveFormKey(forms, key);
    // Exclude patterns apply only when all forms are translated, never to one form passed in.
    if (!target || (!AOnly && Excluded(target->flatKey))) continue;
    const QString text = UnescapeLngValue(value);
    if (FormEntry* e = EntryOf(target->form)) {
      auto r = std::find_if(e->texts.begin(), e->texts.end(),
                            [&](const TextRecord& rec) { return rec.text.SameAs(target->text); });
      // A text met for the first time gets a new record, which its first apply then fills.
      if (r == e->texts.end()) r = e->texts.insert(e->texts.end(), TextRecord{target->text, {}, {}, false});
      // The built-in text is what the form shows right before a language
      // first changes it: the program sets texts and refills lists after its
      // forms register, and those are the texts to come back.
      if (!r->touched) r->builtIn = r->text.Get();
      r->applied = text;
      r->touched = true;
    }
    // The text is set even when no entry is found for its form, but then nothing records it for
    // restoring.
    target->text.Set(text);
  }
}

bool TAppLanguage::SaveAs(const QString& AIniPath, QString* AError) const {
  TIniFile ini(AIniPath);
  if (ini.LoadFailed()) {
    if (AError) *AError = AIniPath + QStringLiteral(": ") + ini.LoadError();
    return false;
  }
  // The key is the prefix plus the text's path. For example, form class "TfmMain", component
  // "btnOk" and path "caption" give "TfmMain-btnOk-caption", which the default include
  // "*-*-caption" matches.
  auto write = [&](QObject* AObject, const QString& APrefix, bool AIsForm) {
    for (const auto& [path, text] : ListTexts(AObject, AIsForm)) {
      const QString key = APrefix + path;
      if (!Included(key) || Excluded(key)) continue;
      const QString value = text.Get();
      // List lines keep their places, empty ones too.
      if (value.isEmpty() && !path.startsWith(QLatin1String("Items."))) continue;
      ini.WriteString(FFormsSect, key, EscapeLngValue(value));
    }
  };
  for (const FormEntry& e : m_aTranslateForms) {
    QObject* form = e.form.data();
    if (!form) continue;
    const QString cls = FormClassName(form);
    write(form, cls + u'-', true);
    for (QObject* c : OwnedComponents(form)) {
      // A name with "-" could not be read back as one part of a key.
      if (!c->objectName().contains(u'-')) write(c, cls + u'-' + c->objectName() + u'-', false);
    }
  }

  QList<TIniFile::KeyValue> strings;
  for (int n : AppMsgNumbers()) {
    // A message missing from the loaded file, or any message when no file is loaded, is written
    // with its built-in text, so Strings always lists every message number.
    const QString stored = m_oIni ? m_oIni->ReadString(FStringsSect, MsgKey(n), kNil) : kNil;
    const QString text = stored != kNil ? UnescapeLngValue(stored) : BuiltinAppMsg(n);
    strings.append({MsgKey(n), EscapeLngValue(text)});
  }
  ini.WriteSection(FStringsSect, strings);
  // Nothing reaches the disk before this call; the INI edits above stay in memory until then.
  return ini.UpdateFile(AError);
}

bool LoadLanguage(TAppLanguage& ALanguage, const TLangInfo& AInfo) {
  // SetLoaded(true) does nothing while a language is already loaded, so the caller unloads first
  // to switch files, as SetLang does.
  ALanguage.SetFileName(MakeLangPath(AInfo.sFileName));
  return ALanguage.SetLoaded(true);
}

std::unique_ptr<QTranslator> InstallQtTranslation(const TAppLanguage& ALanguage) {
  if (!ALanguage.Loaded()) return nullptr;
  auto translation = std::make_unique<QTranslator>();
  // The locale is derived from LangId, and Qt's translations folder is searched for a file named
  // "qtbase_" followed by that locale.
  if (!translation->load(LangIdToLocale(ALanguage.LangId()), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return nullptr;
  QCoreApplication::installTranslator(translation.get());
  return translation;
}
