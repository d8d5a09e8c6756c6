"""The order scripts/library-order gives the program's libraries."""
import importlib.machinery
import importlib.util
import os
import random
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "library-order")
loader = importlib.machinery.SourceFileLoader("library_order", SCRIPT)
spec = importlib.util.spec_from_loader("library_order", loader)
library_order = importlib.util.module_from_spec(spec)
loader.exec_module(library_order)


class Order(unittest.TestCase):
    def test_the_libraries_most_lookups_end_in_come_first(self):
        order = ["program", "a", "b", "c", "d"]
        lookups = {"program": 50, "a": 1, "b": 0, "c": 900, "d": 30}
        definitions = {"a": {"fa"}, "b": {"fb"}, "c": {"fc"}, "d": {"fd"}}
        self.assertEqual(library_order.ordered(order, lookups, definitions), ["c", "d", "a", "b"])

    def test_a_name_two_libraries_define_stays_with_the_first(self):
        # "c" defines what "a" defined first, so it follows "a", which comes forward with it as the pair is worth
        # more per library than "d".
        order = ["program", "a", "b", "c", "d"]
        lookups = {"a": 0, "b": 5, "c": 900, "d": 300}
        definitions = {"a": {"shared", "fa"}, "b": {"fb"}, "c": {"shared", "fc"}, "d": {"fd"}}
        self.assertEqual(library_order.ordered(order, lookups, definitions), ["a", "c", "d", "b"])
        # Worth less than "d" per library, the pair comes after it.
        lookups["d"] = 600
        self.assertEqual(library_order.ordered(order, lookups, definitions), ["d", "a", "c", "b"])

    def test_no_shared_name_changes_library_whatever_the_lookups(self):
        rng = random.Random(7)
        for _ in range(200):
            libraries = [f"lib{n}" for n in range(rng.randint(2, 12))]
            definitions = {lib: {f"name{rng.randint(0, 15)}" for _ in range(rng.randint(0, 4))} for lib in libraries}
            lookups = {lib: rng.choice([0, 1, 10, 1000]) for lib in libraries}
            order = ["program"] + libraries
            result = library_order.ordered(order, lookups, definitions)
            self.assertEqual(sorted(result), sorted(libraries))
            self.assertEqual(library_order.first_definers(result, definitions),
                             library_order.first_definers(libraries, definitions))


if __name__ == "__main__":
    unittest.main()
