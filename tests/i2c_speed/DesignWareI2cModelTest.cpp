// The controller model's own rules, which the driver tests rely on.
#include <gtest/gtest.h>

#include "devices/DesignWareI2c.h"

namespace {

using sim::DesignWareI2c;

// Latency 1 means the first IC_ENABLE_STATUS read after the disable still shows 1 and the second
// shows 0; writes at 375 and 379 are both dropped, hence the count of 2.
TEST(DesignWareI2cModel, IcConWriteIsDroppedUntilTheDisableHasTakenEffect) {
  DesignWareI2c I2c;
  I2c.SetControl(0x63);
  I2c.SetDisableLatency(1);
  I2c.Write(DesignWareI2c::IC_CON, 4, 0x65);
  EXPECT_EQ(I2c.Control(), 0x63u) << "enabled";

  // Writing 0 only requests the disable; IC_CON stays locked until a status read has shown 0.
  I2c.Write(DesignWareI2c::IC_ENABLE, 4, 0);
  I2c.Write(DesignWareI2c::IC_CON, 4, 0x65);
  EXPECT_EQ(I2c.Control(), 0x63u) << "disable requested, not yet in effect";
  EXPECT_EQ(I2c.Read(DesignWareI2c::IC_ENABLE_STATUS, 4), 1u);
  EXPECT_EQ(I2c.Read(DesignWareI2c::IC_ENABLE_STATUS, 4), 0u);
  I2c.Write(DesignWareI2c::IC_CON, 4, 0x65);
  EXPECT_EQ(I2c.Control(), 0x65u);
  EXPECT_EQ(I2c.DroppedControlWrites(), 2u);
}

// 5000 reads show the status never clears on its own; writing 1 again makes the controller active.
TEST(DesignWareI2cModel, DisableThatNeverCompletesKeepsTheStatusSet) {
  DesignWareI2c I2c;
  I2c.SetDisableNeverCompletes();
  I2c.Write(DesignWareI2c::IC_ENABLE, 4, 0);
  for (int Read = 0; Read < 5000; Read++) {
    ASSERT_EQ(I2c.Read(DesignWareI2c::IC_ENABLE_STATUS, 4), 1u);
  }
  I2c.Write(DesignWareI2c::IC_ENABLE, 4, 1);
  EXPECT_TRUE(I2c.Active());
}

// Byte-wide accesses are not decoded: the read yields 0 and the write leaves IC_CON at 0x63.
TEST(DesignWareI2cModel, OnlyWholeRegisterAccessesAreDecoded) {
  DesignWareI2c I2c;
  I2c.SetControl(0x63);
  I2c.SetEnableRegister(0);
  EXPECT_EQ(I2c.Read(DesignWareI2c::IC_CON, 1), 0u);
  I2c.Write(DesignWareI2c::IC_CON, 1, 0x65);
  EXPECT_EQ(I2c.Control(), 0x63u);
}

}  // namespace
