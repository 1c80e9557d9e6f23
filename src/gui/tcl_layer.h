// A small layer over the Tcl/Tk C API. Every command goes to Tcl as a list
// of word objects (Tcl_EvalObjv), so outside text is never parsed as a
// script; the only script text handed to Tcl is fixed text of our own.
#pragma once

#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamblix::gui {

class TclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A counted reference to a Tcl object.
class Obj {
 public:
  Obj() = default;
  explicit Obj(Tcl_Obj* obj);  // takes a reference of its own
  Obj(const Obj& other);
  Obj& operator=(const Obj& other);
  ~Obj();
  Tcl_Obj* get() const { return obj_; }

 private:
  Tcl_Obj* obj_ = nullptr;
};

// UTF-8 text (possibly holding NUL bytes or invalid sequences) as a Tcl
// string object: converted, never cut.
Obj text_obj(std::string_view text);
// A Tcl object's text as plain UTF-8 (Tcl's internal NUL form undone).
std::string obj_text(Tcl_Obj* obj);

// One word of a command: text, a number, or a ready object (e.g. a list).
class Word {
 public:
  Word(const char* text) : obj_(text_obj(text)) {}  // NOLINT: implicit on purpose
  Word(const std::string& text) : obj_(text_obj(text)) {}
  Word(std::string_view text) : obj_(text_obj(text)) {}
  Word(int value) : obj_(Tcl_NewIntObj(value)) {}
  Word(long long value) : obj_(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
  Word(Obj obj) : obj_(std::move(obj)) {}
  Tcl_Obj* get() const { return obj_.get(); }

 private:
  Obj obj_;
};

// A list object of the given words.
Obj list_obj(std::initializer_list<Word> words);
Obj list_obj(const std::vector<std::string>& words);
// The elements of a list object, as text. Throws TclError when it is no list.
std::vector<std::string> list_elements(Tcl_Interp* interp, Tcl_Obj* list);

class Tcl {
 public:
  explicit Tcl(Tcl_Interp* interp) : interp_(interp) {}
  Tcl_Interp* interp() const { return interp_; }

  // Runs one command given as words and returns its result text.
  // Throws TclError with Tcl's message when the command fails.
  std::string call(std::initializer_list<Word> words) const;
  std::string call(const std::vector<Word>& words) const;
  // The same, with the result as an object (for lists).
  Obj call_obj(std::initializer_list<Word> words) const;
  // Runs fixed script text of our own (never outside text).
  std::string script(const char* fixed_text) const;

  void set_var(const char* name, const Word& value) const;
  std::string get_var(const char* name) const;

 private:
  Obj run(int objc, Tcl_Obj* const objv[]) const;
  Tcl_Interp* interp_;
};

// A command implemented in C++. The callback gets the words after the
// command name. No exception crosses into Tcl: one that escapes is written
// to standard error (unless the window is already gone) and the command
// still returns TCL_OK, so Tk never opens its error dialog.
using CommandFn = std::function<void(const std::vector<Tcl_Obj*>& args)>;
void create_command(Tcl_Interp* interp, const std::string& name, CommandFn fn);
void delete_command(Tcl_Interp* interp, const std::string& name);

// Tcl_FindExecutable, once per process, before the first interpreter.
void init_tcl_library();

}  // namespace tamblix::gui
