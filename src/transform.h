// Member name transformation: the sed-like expressions of --transform.
#pragma once

#include <string>

// Name kinds an expression applies to.
#define XFORM_REGFILE 1
#define XFORM_LINK 2
#define XFORM_SYMLINK 4
#define XFORM_ALL (XFORM_REGFILE | XFORM_LINK | XFORM_SYMLINK)
#define NAME_KIND_REGULAR XFORM_REGFILE
#define NAME_KIND_HARDLINK XFORM_LINK
#define NAME_KIND_SYMLINK XFORM_SYMLINK

// Parse every expression of one --transform argument and append them;
// malformed expressions are usage errors.
void set_transform_expr(const char *expr);

// Apply the expressions whose kinds share a bit with TYPE to NAME, then
// FUN(result, DAT) if FUN is given (it returns a pointer into the string it
// is handed). NAME gets the outcome. True when an expression applied or FUN
// was given; otherwise false and NAME is untouched.
bool transform_name_fp(std::string &name, int type, const char *(*fun)(const char *, void *),
                       void *dat);
bool transform_name(std::string &name, int type);
bool transform_name(std::string *name, int type);

// Is any expression in force?
bool transform_program_p();

// Forget every expression and restore the default kinds (for tests).
void transform_reset();
