/* The C half of the precompiled headers test programs reuse. */
typedef int veq_gtest_pch_c;
