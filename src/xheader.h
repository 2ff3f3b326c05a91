// pax extended headers: record syntax, keyword table, --pax-option.
#pragma once

#include <string>

#include "common.h"

void xheader_store(const char *keyword, tar_stat *st, void const *data);
void xheader_finish(xheader *xhdr);
void xheader_write(char type, const char *name, time_t t, xheader *xhdr);
void xheader_write_global(xheader *xhdr);
std::string xheader_xhdr_name(tar_stat *st);
std::string xheader_ghdr_name();
void xheader_read(xheader *xhdr, union block *header, off_t size);
void xheader_decode(tar_stat *st);
void xheader_decode_global(xheader *xhdr);
void xheader_destroy(xheader *xhdr);
void xheader_set_option(char *string);
bool xheader_keyword_deleted_p(const char *kw);
void xheader_string_begin(xheader *xhdr);
void xheader_string_add(xheader *xhdr, char const *s);
bool xheader_string_end(xheader *xhdr, char const *keyword);

bool utf8_convert(bool to_utf, char const *input, std::string *output);
bool string_ascii_p(char const *str);
