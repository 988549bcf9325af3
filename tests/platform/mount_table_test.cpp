#include "platform/mount_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quarvex {
namespace {

// Lines as the system writes them: ID, parent, device, root, mount point, options, optional
// fields, "-", type, source, super options.
constexpr const char* TABLE =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
    "40 22 0:35 / /home/ann/My\\040Disk rw - vfat /dev/sdb1 rw\n"
    "41 22 0:36 / /srv/share rw - nfs4 server:/export rw\n"
    "42 22 0:37 / /net rw - autofs systemd-1 rw\n"
    "43 22 0:38 / /data rw - xfs /dev/sdc1 rw\n"
    "44 43 0:39 / /data/cold rw master:7 - ext4 /dev/sdd1 rw\n"
    "45 22 0:40 / /host rw - virtiofs shared rw\n"
    "46 22 0:7 / /sys/kernel/debug rw - debugfs debugfs rw\n";

TEST(MountTable, TellsWhetherAMountPointLiesBelowAFolder) {
  struct Case {
    const char* folder;
    std::optional<bool> below;
  };
  for (const Case& c : {Case{"/", true},                      // every other mount
                        Case{"/usr", false},                  // on the root's file system, none below
                        Case{"/pro", false},                  // a prefix of a mount point is not above it
                        Case{"/proc", false},                 // the mount point itself is not below itself
                        Case{"/home", true},                  // an escaped space
                        Case{"/home/ann/My Disk/x", false},
                        Case{"/home/ann/My", false},
                        Case{"/data", true},
                        Case{"/data/warm", false},
                        Case{"/data/cold/2020", false},
                        Case{"/srv/share/docs", std::nullopt},  // network file systems mount on their own
                        Case{"/net/host", std::nullopt},
                        Case{"/host/projects", std::nullopt},
                        Case{"/sys/kernel/debug", std::nullopt},  // "tracing" mounts tracefs when entered
                        Case{"/srv", true}}) {
    EXPECT_EQ(mount_below_in(TABLE, c.folder), c.below) << c.folder;
  }
}

TEST(MountTable, ATableItCannotReadSettlesNothing) {
  for (const char* table : {"22 1 8:1 / / rw shared:1 ext4 /dev/sda1 rw\n",   // no "-"
                            "22 1 8:1 / / rw - \n",                            // no type
                            "22 1 8:1 / /a\\04 rw - ext4 /dev/sda1 rw\n",      // a cut escape
                            "22 1 8:1 / relative rw - ext4 /dev/sda1 rw\n"}) {
    EXPECT_EQ(mount_below_in(table, "/usr"), std::nullopt) << table;
  }
  EXPECT_EQ(mount_below_in("", "/usr"), std::optional<bool>(false));
}

TEST(MountTable, ThisProcessesTable) {
  // The root has /proc (or something) mounted below it wherever a table is there to read.
  if (!mount_below("/proc/self")) GTEST_SKIP() << "no mount table here";
  EXPECT_EQ(mount_below("/"), std::optional<bool>(true));
  EXPECT_EQ(mount_below("/no/such/folder"), std::nullopt);
}

}  // namespace
}  // namespace quarvex
