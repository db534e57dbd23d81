// Reads back the one record a metaclass error wrote to the error log.
#ifndef VEQU_TESTS_METALOG_H
#define VEQU_TESTS_METALOG_H

#include "veqras.h"

#include <gtest/gtest.h>
#include <string>

// The log holds exactly one record since it was cleared: code's, with its
// name, component and source unit, about the class named className.
inline void expectMetaError(long code, const char *name, const char *component, const char *unit,
                            const char *className) {
    ASSERT_EQ(veqras_record_count(), 1u);
    const veqras_record *r = veqras_record_at(0);
    EXPECT_EQ(r->call, VEQRAS_ABNORMAL_TERMINATION);
    EXPECT_EQ(r->error_id, code);
    EXPECT_STREQ(r->error_name, name);
    EXPECT_STREQ(r->component, component);
    EXPECT_STREQ(r->file, unit);
    EXPECT_GT(r->line, 0);
    EXPECT_STREQ(r->text, "");
    EXPECT_EQ(r->value_count, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->data), r->data_length), className);
}

#endif
