// The search and paging of a list screen: a submitted search goes back to page
// 1, and every change reloads the list as one step.
import { ref } from 'vue';
import { runStep } from '../state/workflow.js';

export function listPaging(load) {
  const page = ref(1);
  const search = ref('');
  const total = ref(0);
  const reload = () => runStep(load);
  return {
    page,
    search,
    total,
    reload,
    submitSearch(text) {
      search.value = text;
      page.value = 1;
      return reload();
    },
    turnPage(step) {
      page.value = Math.max(1, page.value + step);
      return reload();
    },
  };
}
