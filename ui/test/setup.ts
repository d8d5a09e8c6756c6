// Queries that wait for the page (findBy…, waitFor) give a loaded machine time; a passing test never waits longer.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
