/*
 * Bridges C++ and Tcl without script parsing: each word becomes a reference-counted Tcl object,
 * each command runs through Tcl_EvalObjv at global level, and results or error texts come back as
 * UTF-8 strings. Obj holds one reference per copy, so objects live as long as any C++ holder. Text
 * with NUL or non-ASCII bytes goes through the utf-8 encoding in both directions; plain ASCII is
 * passed straight through. C++ commands run through a trampoline that preserves their data,
 * catches every exception and returns TCL_OK, and their data is released via Tcl_EventuallyFree
 * when the command is deleted.
 */
#include "gui/tcl_layer.h"

#include <tk.h>

#include <climits>
#include <iostream>
#include <mutex>

namespace tamblix::gui {

Obj::Obj(Tcl_Obj* obj) : obj_(obj) {
  if (obj_) Tcl_IncrRefCount(obj_);
}

Obj::Obj(const Obj& other) : obj_(other.obj_) {
  if (obj_) Tcl_IncrRefCount(obj_);
}

// Incrementing before decrementing keeps self-assignment from dropping the last reference and
// freeing the object.
Obj& Obj::operator=(const Obj& other) {
  if (other.obj_) Tcl_IncrRefCount(other.obj_);
  if (obj_) Tcl_DecrRefCount(obj_);
  obj_ = other.obj_;
  return *this;
}

Obj::~Obj() {
  if (obj_) Tcl_DecrRefCount(obj_);
}

namespace {

// Tcl takes lengths as int; longer text is rejected instead of being cut.
int checked_length(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw TclError("text too long for the window");
  return static_cast<int>(size);
}

// Only bytes 1 to 0x7F are identical in Tcl's internal form; NUL and any byte from 0x80 up need
// conversion.
bool plain_ascii(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == 0 || byte >= 0x80) return false;
  }
  return true;
}

class Utf8Encoding {
 public:
  // The destructor frees the encoding only when the lookup found one.
  Utf8Encoding() : encoding_(Tcl_GetEncoding(nullptr, "utf-8")) {}
  ~Utf8Encoding() {
    if (encoding_) Tcl_FreeEncoding(encoding_);
  }
  Utf8Encoding(const Utf8Encoding&) = delete;
  Utf8Encoding& operator=(const Utf8Encoding&) = delete;
  Tcl_Encoding get() const { return encoding_; }

 private:
  Tcl_Encoding encoding_;
};

}  // namespace

Obj text_obj(std::string_view text) {
  int length = checked_length(text.size());
  if (plain_ascii(text)) return Obj(Tcl_NewStringObj(text.data(), length));
  // NUL becomes Tcl's two-byte form and invalid bytes become characters of
  // their own, so nothing after them is lost.
  Utf8Encoding utf8;
  Tcl_DString converted;
  // Example: the three bytes "a", NUL, "b" become four bytes in Tcl's form, with NUL as a two-byte
  // sequence.
  Tcl_ExternalToUtfDString(utf8.get(), text.data(), length, &converted);
  Obj obj(Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted)));
  Tcl_DStringFree(&converted);
  return obj;
}

std::string obj_text(Tcl_Obj* obj) {
  int length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  std::string_view text(bytes, static_cast<std::size_t>(length));
  if (plain_ascii(text)) return std::string(text);
  Utf8Encoding utf8;
  Tcl_DString converted;
  // The reverse conversion, turning Tcl's two-byte NUL back into a single zero byte.
  Tcl_UtfToExternalDString(utf8.get(), bytes, length, &converted);
  std::string result(Tcl_DStringValue(&converted), static_cast<std::size_t>(Tcl_DStringLength(&converted)));
  Tcl_DStringFree(&converted);
  return result;
}

Obj list_obj(std::initializer_list<Word> words) {
  Obj list(Tcl_NewListObj(0, nullptr));
  // The list is fresh and unshared, so appending cannot fail and needs no interpreter; the list
  // takes its own reference to each element.
  for (const Word& word : words) Tcl_ListObjAppendElement(nullptr, list.get(), word.get());
  return list;
}

Obj list_obj(const std::vector<std::string>& words) {
  Obj list(Tcl_NewListObj(0, nullptr));
  for (const std::string& word : words) Tcl_ListObjAppendElement(nullptr, list.get(), text_obj(word).get());
  return list;
}

std::vector<std::string> list_elements(Tcl_Interp* interp, Tcl_Obj* list) {
  int count = 0;
  Tcl_Obj** elements = nullptr;
  // elements points into the list's own array, so the texts are copied out at once.
  if (Tcl_ListObjGetElements(interp, list, &count, &elements) != TCL_OK)
    throw TclError(obj_text(Tcl_GetObjResult(interp)));
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) result.push_back(obj_text(elements[i]));
  return result;
}

Obj Tcl::run(int objc, Tcl_Obj* const objv[]) const {
  // Global level, so a command run from inside a proc does not see its local variables. The result
  // is held in an Obj before any later call can reset the interpreter result.
  int code = Tcl_EvalObjv(interp_, objc, objv, TCL_EVAL_GLOBAL);
  Obj result(Tcl_GetObjResult(interp_));
  if (code != TCL_OK) throw TclError(obj_text(result.get()));
  return result;
}

std::string Tcl::call(std::initializer_list<Word> words) const { return obj_text(call_obj(words).get()); }

Obj Tcl::call_obj(std::initializer_list<Word> words) const {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Word& word : words) objv.push_back(word.get());
  // The Words of the initializer list keep their objects referenced for the whole run.
  return run(static_cast<int>(objv.size()), objv.data());
}

std::string Tcl::call(const std::vector<Word>& words) const {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const Word& word : words) objv.push_back(word.get());
  return obj_text(run(static_cast<int>(objv.size()), objv.data()).get());
}

std::string Tcl::script(const char* fixed_text) const {
  if (Tcl_EvalEx(interp_, fixed_text, -1, TCL_EVAL_GLOBAL) != TCL_OK)
    throw TclError(obj_text(Tcl_GetObjResult(interp_)));
  return obj_text(Tcl_GetObjResult(interp_));
}

void Tcl::set_var(const char* name, const Word& value) const {
  // TCL_LEAVE_ERR_MSG leaves the failure text in the interpreter result, which becomes the
  // TclError message.
  if (!Tcl_SetVar2Ex(interp_, name, nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
    throw TclError(obj_text(Tcl_GetObjResult(interp_)));
}

std::string Tcl::get_var(const char* name) const {
  Tcl_Obj* value = Tcl_GetVar2Ex(interp_, name, nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
  if (!value) throw TclError(obj_text(Tcl_GetObjResult(interp_)));
  return obj_text(value);
}

namespace {

struct CommandData {
  CommandFn fn;
};

void report_callback_error(Tcl_Interp* interp, const char* what) {
  // Once the main window is gone, a failing widget call is expected and
  // harmless: the callback was cut short by the closing window.
  if (Tk_MainWindow(interp) == nullptr) return;
  std::cerr << "tamblix-client: window error: " << what << '\n';
}

void free_command_data(char* data) { delete reinterpret_cast<CommandData*>(data); }

int command_trampoline(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  // A callback may delete its own command (a window that closes while its
  // callback runs); the callback object stays until the callback is over.
  Tcl_Preserve(data);
  try {
    // The callback sees the words after objv[0], the command name.
    std::vector<Tcl_Obj*> args(objv + 1, objv + objc);
    static_cast<CommandData*>(data)->fn(args);
  } catch (const std::exception& error) {
    report_callback_error(interp, error.what());
  } catch (...) {
    report_callback_error(interp, "unexpected failure");
  }
  Tcl_Release(data);
  // Whatever the callback left in the result is dropped; returning TCL_OK in every case keeps Tk
  // from reporting a background error.
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// Frees the data at once unless the trampoline still preserves it for a running callback.
void command_deleted(ClientData data) { Tcl_EventuallyFree(data, free_command_data); }

}  // namespace

void create_command(Tcl_Interp* interp, const std::string& name, CommandFn fn) {
  auto* data = new CommandData{std::move(fn)};
  // A null token means Tcl took no ownership, so the data is deleted here.
  if (!Tcl_CreateObjCommand(interp, name.c_str(), command_trampoline, data, command_deleted)) {
    delete data;
    throw TclError("cannot create command " + name);
  }
}

void delete_command(Tcl_Interp* interp, const std::string& name) { Tcl_DeleteCommand(interp, name.c_str()); }

void init_tcl_library() {
  static std::once_flag once;
  std::call_once(once, [] { Tcl_FindExecutable(nullptr); });
}

}  // namespace tamblix::gui
