// One table of the names in twain_reference_list.h, as seen by the including file's headers.
#pragma once

#include <stddef.h>

struct TwainNameValue {
    const char* name;
    unsigned long long value;
};

// Each translation unit fills these from the headers it sees.
#define PX_TABLE_CONSTANT(name) {#name, (unsigned long long)(name)},
#define PX_TABLE_SIZE(type) {"sizeof " #type, sizeof(type)},
#define PX_TABLE_FIELD(type, field) {#type "." #field, offsetof(type, field)},

// Filled by twain_reference.cpp from the reference header.
extern const TwainNameValue kReferenceConstants[];
extern const TwainNameValue kReferenceLayouts[];
extern const size_t kReferenceConstantCount;
extern const size_t kReferenceLayoutCount;
