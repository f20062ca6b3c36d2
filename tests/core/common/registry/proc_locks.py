"""The system's list of file locks, as the helper scripts of the registry tests read it."""


def blocked_on(inode):
    """Whether some process waits for a lock on the file of this inode."""
    with open('/proc/locks') as locks:
        for line in locks:
            fields = line.split()
            if '->' in fields and fields[fields.index('->') + 5].split(':')[-1] == str(inode):
                return True
    return False
