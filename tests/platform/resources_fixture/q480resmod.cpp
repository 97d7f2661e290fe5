// A module that holds only embedded resources, for the resource look-up tests.
