/*
 * Checks where message boxes go and what they answer. Without a capture, a box becomes a line on
 * standard error and returns IDOK; with captures in place, the innermost one records it and
 * supplies the answer.
 */
#include "host/user.h"

#include <gtest/gtest.h>

TEST(MessageBoxes, DefaultSinkIsOneLineOnStandardError) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(0, "Error: scale, must be 100", "Quarrix Stamp", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Quarrix Stamp: Error: scale, must be 100\n");
}

TEST(MessageBoxes, CaptureRecordsAndAnswers) {
    testing::internal::CaptureStderr();
    {
        MessageBoxCapture outer;
        {
            MessageBoxCapture inner(IDCANCEL);
            EXPECT_EQ(MessageBox(7, "text", "caption", MB_OKCANCEL), IDCANCEL);
            ASSERT_EQ(inner.boxes().size(), 1u);
            EXPECT_EQ(inner.boxes()[0].owner, 7);
            EXPECT_EQ(inner.boxes()[0].caption, "caption");
            EXPECT_EQ(inner.boxes()[0].text, "text");
            EXPECT_EQ(inner.boxes()[0].flags, MB_OKCANCEL);
        }
        // The inner capture has ended, so the outer one answers again. Its single box shows that
        // the first was not passed on to it.
        EXPECT_EQ(MessageBox(0, "second", "c", MB_OK), IDOK);
        ASSERT_EQ(outer.boxes().size(), 1u);
        EXPECT_EQ(outer.boxes()[0].text, "second");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
